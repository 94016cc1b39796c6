// The view's demonstration document: every construct it draws, once.
#include "ctk_markdown/ctk_markdown.h"

namespace ctk_markdown {

namespace {
// A raw literal that ends at the first parenthesis followed by md and a quote, so the text must
// not contain that sequence. Internal links spell their headings in lower case with a hyphen for
// each space and the dash dropped, which leaves two hyphens in "#seção-a--formatação". Change a
// heading and its link together.
constexpr const char* SAMPLE_DOCUMENT = R"md(# Demonstração do CTkMarkdown

Este documento mostra o que a visualização desenha: texto em **negrito**, em *itálico* e muito mais.

---

## Seção A — Formatação

- **Negrito** com `**texto**`
- *Itálico* com `*texto*`
- ~~Riscado~~ com `~~texto~~`
- `Código` com uma crase antes e outra depois do texto

## Seção B — Links

### Links externos

Visite o [site do Python](https://www.python.org) ou a [documentação do Tk](https://www.tcl-lang.org/man/tcl8.6/TkCmd/contents.htm).

### Links internos

- [Ir para a Seção A](#seção-a--formatação)
- [Ir para a Seção B](#seção-b--links)
- [Ir para a Seção C](#seção-c--blocos-de-código)
- [Ir para a Seção D](#seção-d--tabelas)

## Seção C — Blocos de Código

```python
def fibonacci(n):
    if n <= 1:
        return n
    return fibonacci(n - 1) + fibonacci(n - 2)

for i in range(10):
    print(fibonacci(i))
```

```javascript
const carregar = async (url) => {
    const resposta = await fetch(url);
    const dados = await resposta.json();
    console.log(dados);
};
```

## Seção D — Tabelas

| Linguagem | Tipo | Popularidade |
|-----------|------|--------------|
| Python | Interpretada | ⭐⭐⭐⭐⭐ |
| JavaScript | Interpretada | ⭐⭐⭐⭐⭐ |
| Rust | Compilada | ⭐⭐⭐⭐ |

## Seção E — Imagens

Uma imagem vinda da web:

![Logotipo do Python](https://www.python.org/static/img/python-logo.png)

---

[Voltar ao início](#demonstração-do-ctkmarkdown)
)md";
} // namespace

// Passes the whole document in one call and reads no file; its one picture is named by a web
// address, not bundled.
void CTkMarkdown::_insert_sample() {
    _render_markdown(SAMPLE_DOCUMENT);
}

} // namespace ctk_markdown
