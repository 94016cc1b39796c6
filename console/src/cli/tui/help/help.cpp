/*
 * Holds the help texts in both languages and picks the page that fits what the user has in focus.
 * `page_for` is the entry point given to the module table: without a provider form it returns the
 * general page, otherwise the open overlay or, with none open, the form's focused pane and field
 * decides. The lookups by field, row or column return nullopt when they have no text, and
 * `or_fallback` turns that into the "No help here" page, so `page_for` always has a page to
 * return. The tables keep both languages, and the choice between them is made by `tr` each time a
 * page is built.
 */
#include "cli/tui/help/help.h"

#include <algorithm>
#include <iterator>

#include "cli/base/i18n.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"

namespace brindle::cli::tui::help {

using navigation::HelpPage;
using navigation::ModuleTable;

using base::i18n::tr;

namespace {

// One page of the catalogue: English and Chinese title and text; the texts'
// lines are separated by line feeds.
struct Entry {
    // The entries below fill these four by position, and all have the same type, so a swapped
    // title or language compiles without a word. The order is English before Chinese, for the
    // titles and then for the texts.
    const char* title_en;
    const char* title_zh;
    const char* en;
    const char* zh;
};

// Mind the argument orders: `tr` takes English first, `localized_lines` takes Chinese first.
HelpPage page_of(const Entry& e) {
    return help_page(tr(e.title_en, e.title_zh), localized_lines(e.zh, e.en));
}

// The general page for every app except Hermes. The key lists are plain text and are not built
// from the key handling, so a changed key has to be changed here in both languages, and in
// `kGeneralHermes` where that page lists it too.
constexpr Entry kGeneralCommon{
    "Help", "帮助",
    "[ ]  switch app\n←→  focus menu/content\n↑↓ or h/j/k/l  move\n/   filter\nEsc  back\n?   toggle help\n\n"
    "Text input: Ctrl+A/E move line, Ctrl+U/K delete line parts, Ctrl+W delete word, Alt+B/F move word\n\n"
    "Page keys (shown at the top of each page):\n"
    "- Providers: Enter details, Space switch, a add, e edit, d delete, t test, r refresh, o launch temp, f manage "
    "failover, x set default\n"
    "- Provider Detail: Space switch, e edit, t test, r refresh, o launch temp, f manage failover, x set default\n"
    "- MCP: Space toggle current, m select apps, a add, e edit, i import existing, d delete\n"
    "- Prompts: Space toggle, a add, Enter view, e edit, d delete\n"
    "- Skills: Enter details, Space toggle current, m select apps, d uninstall, i import existing\n"
    "- Config: Enter open/run, e edit snippet\n"
    "- Settings: Enter apply",
    "[ ]  切换应用\n←→  切换菜单/内容焦点\n↑↓ 或 h/j/k/l  移动\n/   过滤\nEsc  返回\n?   显示/关闭帮助\n\n"
    "文本输入：Ctrl+A/E 行首/行尾，Ctrl+U/K 删除行片段，Ctrl+W 删除前词，Alt+B/F 按词移动\n\n"
    "页面快捷键（在页面内容区顶部显示）：\n"
    "- 供应商：Enter 详情，Space 切换，a 新增，e 编辑，d 删除，t 测试，r 刷新，o 临时启动，f 管理故障转移，x 设为默认\n"
    "- 供应商详情：Space 切换，e 编辑，t 测试，r 刷新，o 临时启动，f 管理故障转移，x 设为默认\n"
    "- MCP：Space 启用/禁用(当前应用)，m 选择应用，a 添加，e 编辑，i 导入已有，d 删除\n"
    "- 提示词：Space 启用/禁用，a 新增，Enter 查看，e 编辑，d 删除\n"
    "- 技能：Enter 详情，Space 启用/禁用(当前应用)，m 选择应用，d 卸载，i 导入已有\n"
    "- 配置：Enter 打开/执行，e 编辑片段\n"
    "- 设置：Enter 应用"};

// Differs from the common page where the keys do: Space adds or removes a provider and x enables
// it, temporary launch is not listed, and a Memory line stands in place of Prompts and Config. The
// parts on moving and text input are repeated, so an edit there belongs in both entries.
constexpr Entry kGeneralHermes{
    "Help", "帮助",
    "[ ]  switch app\n←→  focus menu/content\n↑↓ or h/j/k/l  move\n/   filter\nEsc  back\n?   toggle help\n\n"
    "Text input: Ctrl+A/E move line, Ctrl+U/K delete line parts, Ctrl+W delete word, Alt+B/F move word\n\n"
    "Page keys (shown at the top of each page):\n"
    "- Providers: Enter details, Space add/remove, a add, e edit, d delete, t test, r refresh, f manage failover, x "
    "enable\n"
    "- Provider Detail: Space add/remove, e edit, t test, r refresh, f manage failover, x enable\n"
    "- MCP: Space toggle current, m select apps, a add, e edit, i import existing, d delete\n"
    "- Memory: Enter edit, Space/x toggle, o open directory\n"
    "- Skills: Enter details, Space toggle current, m select apps, d uninstall, i import existing\n"
    "- Settings: Enter apply",
    "[ ]  切换应用\n←→  切换菜单/内容焦点\n↑↓ 或 h/j/k/l  移动\n/   过滤\nEsc  返回\n?   显示/关闭帮助\n\n"
    "文本输入：Ctrl+A/E 行首/行尾，Ctrl+U/K 删除行片段，Ctrl+W 删除前词，Alt+B/F 按词移动\n\n"
    "页面快捷键（在页面内容区顶部显示）：\n"
    "- 供应商：Enter 详情，Space 添加/移除，a 新增，e 编辑，d 删除，t 测试，r 刷新，f 管理故障转移，x 启用\n"
    "- 供应商详情：Space 添加/移除，e 编辑，t 测试，r 刷新，f 管理故障转移，x 启用\n"
    "- MCP：Space 启用/禁用(当前应用)，m 选择应用，a 添加，e 编辑，i 导入已有，d 删除\n"
    "- 记忆管理：Enter 编辑，Space/x 启用/禁用，o 打开目录\n"
    "- 技能：Enter 详情，Space 启用/禁用(当前应用)，m 选择应用，d 卸载，i 导入已有\n"
    "- 设置：Enter 应用"};

// Shown for pane 0 of a form whose `edited_id` is unset.
constexpr Entry kTemplates{"Provider templates", "供应商模板",
                           "Choose a preset and press Enter to apply it. Templates fill common provider URLs, models, "
                           "and metadata.\nKeep Custom selected when no preset fits.",
                           "选择一个预设模板后按 Enter 应用。模板会填入供应商常用的地址、模型和元数据。\n"
                           "如果没有合适模板，保留自定义后直接填写字段。"};

// The preview text for forms of apps other than Codex, whose two previews have the entries that
// follow.
constexpr Entry kJsonPreview{
    "JSON", "JSON",
    "The right preview shows the saved config shape. Press Enter to open the editor for advanced edits.",
    "右侧预览展示保存后的配置形状。按 Enter 可打开编辑器进行高级修改。"};

// Shown in pane 2 of a Codex form while `codex_config_focused` is set; otherwise that pane shows
// `kCodexAuthPreview`.
constexpr Entry kCodexConfigPreview{
    "config.toml (TOML)", "config.toml (TOML)",
    "This previews the Codex config.toml to be saved.\nAdvanced settings such as local routing, reasoning capability, "
    "model catalog, Goal mode, and remote compaction are reflected here. Presets are usually configured "
    "automatically; custom providers are inferred from name and URL, so manual edits are needed only when detection "
    "is wrong.",
    "这里预览将保存的 Codex config.toml。\n本地路由、思考能力、模型目录、目标模式、远程压缩等高级配置通常会体现在这里。"
    "预设供应商多数会自动配置；自定义供应商会按名称和地址推断，只有自动识别不准时才需要手动改。"};

constexpr Entry kCodexAuthPreview{
    "auth.json (JSON) *", "auth.json (JSON) *",
    "This previews the Codex auth config to be saved. During proxy takeover, brindle treats this as the stored config, "
    "not the live auth.json.",
    "这里预览将保存的 Codex 认证配置。代理接管时，brindle 将这里视为存储配置，而不是运行中的 auth.json。"};

// Shared by the Base URL fields of the different apps; a Codex form gets `kCodexBaseUrl` instead,
// because its text must also explain local routing.
constexpr Entry kBaseUrl{"Base URL", "API 请求地址",
                         "Base URL for the provider API. Usually you do not need to append the final endpoint path "
                         "unless the provider docs require it.",
                         "供应商 API 的基础地址。通常不需要在末尾重复补全具体接口路径，除非供应商文档明确要求。"};

constexpr Entry kCodexBaseUrl{
    "Base URL", "API 请求地址",
    "Codex natively supports OpenAI Responses API and GPT-series models.\nIf this provider uses Chat Completions, or "
    "the model is not GPT-series, such as DeepSeek or Kimi, keep local routing enabled so brindle can translate "
    "protocol and model routing.",
    "Codex 原生只支持 OpenAI Responses API 与 GPT 系列模型。\n如果供应商使用 Chat Completions 协议，或模型不是 GPT "
    "系列（如 DeepSeek、Kimi），需要保持本地路由开启，让 brindle 做协议和模型路由转换。"};

// One text for five field ids, so it has to stay true for every app and name no app's own file or
// format.
constexpr Entry kApiKey{"API Key", "API Key",
                        "Provider API key. After saving, it is written using this app's config rules. The preview "
                        "hides sensitive values.",
                        "供应商 API Key。保存后会按该应用的配置规则写入存储配置；界面预览会隐藏敏感内容。"};

// Used for the Gemini model and for the main model's ID and name. The Codex model field has its
// own entry in `kFields`, since it also explains the model mapping.
constexpr Entry kModelName{"Model", "模型",
                           "Model name sent to the provider. Keep it aligned with the provider docs or model list.",
                           "供应商请求时使用的模型名称。应与供应商文档或模型列表中的 ID 保持一致。"};

struct FieldEntry {
    // Compared with the field id that `provider_field_help` is given, so it must equal the
    // matching constant in `provider_form`. Renumbering those constants without this table would
    // show the text of another field.
    int field;
    Entry entry;
};

// Searched by id, not by position, so gaps and order do not matter, and the first entry with an id
// wins. Ids that the switch in `provider_field_help` handles never get this far: an entry for one
// of them would not be shown. An id found in neither place has no page.
constexpr FieldEntry kFields[] = {
    {0,
     {"Provider ID", "供应商 ID",
      "Stable identifier used in config files and storage. Avoid changing it after creation, or existing references "
      "may stop matching this provider.",
      "用于配置文件和数据库里的稳定标识。创建后不要随意改动，避免已有引用找不到这个供应商。"}},
    {1,
     {"Name", "名称",
      "Display name shown in the provider list. When creating a provider, an empty ID is generated from this name.",
      "显示在供应商列表中的名称。新建时如果 ID 为空，会根据名称自动生成 ID。"}},
    {2,
     {"Website", "网站",
      "Provider console, docs, or billing URL. It is stored for reference and is not used for request routing.",
      "供应商的控制台、文档或充值页面地址，仅用于记录和打开查看，不参与请求转发。"}},
    {3,
     {"Notes", "备注",
      "Short private note, such as account purpose, plan, or renewal info. It is not written to the live client "
      "config.",
      "给自己看的短备注，例如账号用途、套餐或到期信息。它不会写入客户端运行配置。"}},
    {5,
     {"API Format", "API 格式",
      "Selects the provider protocol. Non-Anthropic formats usually need local routing for conversion.",
      "选择供应商的协议格式。非 Anthropic 协议通常需要本地路由做格式转换。"}},
    {7,
     {"Claude Model Config", "Claude 模型配置",
      "Configures Claude model tiers. Role-specific models are written into the live config for the client to "
      "select by task.",
      "配置 Claude 的模型分层。不同角色模型会写入对应的运行配置，供客户端按场景选择。"}},
    {8,
     {"Hide AI Attribution", "隐藏 AI 署名",
      "Controls whether Claude Code adds attribution when writing commits or pull requests.",
      "控制 Claude Code 写入提交或拉取请求时是否附带署名信息。"}},
    {9,
     {"ChatGPT Account", "ChatGPT 账号",
      "Binds an official ChatGPT/Codex account. Official login can keep Codex plugins, mobile remote control, and "
      "other official app features available.",
      "绑定 ChatGPT/Codex 官方登录账号。官方账号可用于 Codex 插件、移动端远程操作等官方能力。"}},
    {10,
     {"FAST mode", "FAST 模式",
      "Enables the priority service tier for Codex OAuth requests. It only affects accounts or services that support "
      "it.",
      "对 Codex OAuth 请求启用优先服务层。只有支持该能力的官方账号或服务才会生效。"}},
    {12,
     {"Model", "模型",
      "Default Codex model. Third-party non-GPT models usually need local routing.\nThe model mapping generates "
      "model_catalog_json so Codex /model can show third-party models. Restart Codex after catalog changes.",
      "Codex 默认模型。第三方模型如果不是 GPT 系列，通常需要本地路由。\n模型映射会生成 model_catalog_json，让 Codex "
      "的 /model 命令看到第三方模型；修改目录后通常需要重启 Codex 才会刷新。"}},
    {13,
     {"Local Routing", "本地路由",
      "Opens the Codex Local Routing secondary page. When the provider uses OpenAI Chat Completions or non-GPT "
      "models, enabling it lets brindle use the local proxy for protocol conversion, model routing, and model "
      "catalog mapping.\nKeep the local proxy running while using this provider.",
      "打开 Codex 本地路由二级页面。供应商使用 OpenAI Chat Completions 或非 GPT 模型时，开启后 brindle "
      "会通过本地代理做协议转换、模型路由和模型目录映射。\n开启后使用此供应商时需要保持本地代理运行。"}},
    {18,
     {"Auth Type:", "认证类型：",
      "Selects whether Gemini uses OAuth or API key auth. Related fields change with the selected auth mode.",
      "选择 Gemini 使用 OAuth 还是 API Key。切换后相关字段会按所选认证方式显示。"}},
    {22,
     {"API Mode", "API 协议", "Selects the protocol adapter used by OpenClaw. Different adapters affect request shape.",
      "选择 OpenClaw 使用的协议适配器。不同适配器会影响请求格式。"}},
    {23,
     {"Send User-Agent", "发送 User-Agent",
      "Controls whether requests include the default User-Agent. Some providers use it to identify the client.",
      "控制请求中是否发送默认 User-Agent。部分供应商会依赖它识别客户端。"}},
    {24,
     {"Models", "模型列表",
      "Edits OpenClaw model entries. These are the models exposed to the client for this provider.",
      "编辑 OpenClaw 模型列表。这里保存的是该供应商暴露给客户端选择的模型配置。"}},
    {25,
     {"Provider / npm", "Provider / npm 包",
      "Selects the provider package used by OpenCode. Different packages affect request shape.",
      "选择 OpenCode 使用的供应商包。不同包会影响请求格式。"}},
    {30,
     {"Context Limit", "上下文限制",
      "The model context limit tells the client the usable context cap. Leave blank to avoid overriding defaults.",
      "模型上下文限制用于告诉客户端可用上下文上限。留空表示不覆盖默认值。"}},
    {31,
     {"Output Limit", "输出限制",
      "The model output limit tells the client the single-response output cap. Leave blank to avoid overriding "
      "defaults.",
      "模型输出限制用于告诉客户端单次响应输出上限。留空表示不覆盖默认值。"}},
    {32,
     {"API Mode", "API 模式", "Selects the Hermes API mode. This affects the field shape written into Hermes config.",
      "选择 Hermes 的 API 模式。该模式会影响写入 Hermes 配置的字段形状。"}},
    {35,
     {"Models", "模型列表",
      "Configures the Hermes provider model dictionary. Each model can include ID, display name, and context length.",
      "配置 Hermes 供应商的模型字典。每个模型可包含 ID、显示名和上下文长度。"}},
    {37,
     {"Rate limit delay (seconds)", "请求间隔（秒）",
      "Rate-limit delay between Hermes requests. Leave blank to unset it. When filled, it must be a non-negative "
      "number.",
      "Hermes 请求之间的限速延迟。留空表示不设置；填写时必须是非负数字。"}},
    {39,
     {"Common Config Snippet", "通用配置片段",
      "Common config snippets store non-sensitive TOML such as plugins and environment variables, so they survive "
      "provider switches.\nIt is recommended to re-extract the common part from the current config.toml before "
      "saving. If it is empty, start by extracting from an existing config.\nIt is written only when Attach Common "
      "Config is enabled.",
      "通用配置片段用于保存插件、环境变量等非敏感 TOML，切换供应商时仍会保留。\n建议先从当前 config.toml "
      "重新提取通用部分后保存；为空时可以先从已有配置里提取。\n只有勾选添加通用配置时才会写入供应商配置。"}},
    {40,
     {"Attach Common Config", "添加通用配置",
      "When enabled, saving the provider merges the common config snippet into it. When disabled, only "
      "provider-specific config is saved.\nAPI keys and other sensitive fields do not belong in the common snippet.",
      "开启后保存供应商时会把通用配置片段合并进去。关闭后只保存该供应商自己的配置。\n这不会把 API Key "
      "等敏感字段放进通用片段。"}},
    {42,
     {"Usage Query", "用量查询",
      "Opens the Usage Query secondary page. When enabled, templates can query balance, quota, or remaining "
      "usage.\nThe first entry shows a one-time notice.",
      "打开用量查询的二级页面。启用后可按模板查询余额、额度或剩余用量。\n第一次进入会显示一次确认提示。"}},
};

// The position is the row id that `routing_row_help` takes, 0 to 3. A new row has to go where its
// id puts it, or the pages after it shift to the wrong rows.
constexpr Entry kRoutingRows[] = {
    {"Enable Local Routing", "启用本地路由",
     "Toggles local routing. When enabled, this Codex provider uses OpenAI Chat Completions format and relies on the "
     "local proxy to map it into Codex-compatible config.",
     "切换本地路由。开启后该 Codex 供应商会使用 OpenAI Chat Completions 格式，并依赖本地代理映射到 Codex "
     "可用的配置。"},
    {"Supports Thinking", "支持思考模式",
     "Marks whether the routed model supports thinking mode. This value is written into Codex config for model "
     "capability metadata.",
     "标记该路由模型是否支持思考模式。这个值会写入 Codex 配置，用于生成模型能力描述。"},
    {"Supports Reasoning Effort", "支持思考等级",
     "Marks whether the routed model supports reasoning effort. Enable it only when the provider actually supports "
     "effort levels.",
     "标记该路由模型是否支持 reasoning effort。只有供应商实际支持按思考等级调节时才应开启。"},
    {"Model Mapping", "模型映射",
     "Opens the model mapping list. It maps provider model IDs into models visible to Codex, with optional display "
     "name and context window.\nRestart Codex after changes so the /model list refreshes.",
     "打开模型映射列表。这里把供应商模型 ID 映射成 Codex 可见模型，并可设置显示名和上下文窗口。\n修改后通常需要重启 "
     "Codex，/model 列表才会刷新。"},
};

// Indexed by the form's `catalog_column`, so the order here must be the order of the columns in
// the mapping list.
constexpr Entry kMappingColumns[] = {
    {"Model ID", "模型 ID",
     "Provider model ID sent upstream. It cannot be empty; enter it manually or fetch and select it from the "
     "provider model list.",
     "供应商实际接收的模型 ID。不能为空；可以手动填写，也可以从供应商模型列表抓取后选择。"},
    {"Display Name", "显示名", "Name shown in the Codex /model list. Leave empty to use the model ID.",
     "Codex /model 列表中显示的名称。留空时使用模型 ID。"},
    {"Context Window", "上下文窗口",
     "Tells Codex this model's context window. Leave empty to avoid overriding it; filled values should match the "
     "provider's actual model capability.",
     "告诉 Codex 该模型的上下文窗口。留空表示不覆盖；填写时应与供应商实际模型能力一致。"},
};

// Indexed by the usage field id, 0 to 7. The credentials take four places, 2 to 5, and the last
// two of them carry the same text on purpose of position: dropping one would move the timeout from
// 6 to 5 and the interval from 7 to 6. The limits quoted, such as 2-30 seconds and 1440 minutes,
// are only words here and must be kept in step with the values really applied.
constexpr Entry kUsageRows[] = {
    {"Enable usage query", "启用用量查询",
     "When enabled, brindle queries provider balance or quota using the selected template. When disabled, no "
     "automatic query runs.",
     "启用后 brindle 会按当前模板查询供应商余额或额度。未启用时不会自动查询。"},
    {"Preset template", "预设模板",
     "The TUI exposes only custom, general, newapi, and balance.\nToken Plan is not shown in the TUI. The template "
     "controls visible fields and whether extractor code can be edited.",
     "TUI 只提供自定义、通用、NewAPI、余额四种模板。\n计费计划模板不在 TUI "
     "中显示；模板会决定哪些字段可见，以及提取器代码是否可编辑。"},
    {"Credentials", "凭证配置",
     "For the general template, API Key and Base URL can be left empty. Empty fields use the current provider "
     "config.",
     "通用模板的 API Key 和 Base URL 可留空。留空时会自动使用当前供应商配置。"},
    {"Credentials", "凭证配置",
     "For the general template, Base URL can be left empty. Empty fields use the current provider config.",
     "通用模板的 Base URL 可留空。留空时会自动使用当前供应商配置。"},
    {"Credentials", "凭证配置",
     "The NewAPI template uses access token and user ID to query `/api/user/self`. These fields are shown only for "
     "NewAPI.",
     "NewAPI 模板需要访问令牌和用户 ID 来查询 `/api/user/self`。这些字段只对 NewAPI 模板显示。"},
    {"Credentials", "凭证配置",
     "The NewAPI template uses access token and user ID to query `/api/user/self`. These fields are shown only for "
     "NewAPI.",
     "NewAPI 模板需要访问令牌和用户 ID 来查询 `/api/user/self`。这些字段只对 NewAPI 模板显示。"},
    {"Timeout (seconds)", "超时时间（秒）",
     "Request timeout in seconds. Default is 10 seconds; brindle clamps it to 2-30 seconds.",
     "请求超时时间，单位是秒。默认 10 秒；brindle 运行时会限制在 2-30 秒。"},
    {"Auto query interval (minutes, 0 to disable)", "自动查询间隔（分钟，0 表示不自动查询）",
     "Automatic query interval in minutes. Default is 5 minutes. Set 0 to disable automatic queries; saved values are "
     "capped at 1440 minutes.",
     "自动查询间隔，单位是分钟。默认 5 分钟；填 0 表示不自动查询，最大保存为 1440 分钟。"},
};

// Takes the place of the Base URL row in `kUsageRows` when the template kind is 2, since that
// row's text speaks of the general template.
constexpr Entry kNewApiBaseUrl{
    "Base URL", "请求地址",
    "NewAPI service URL. The template queries `/api/user/self` under this URL and uses the access token and user ID "
    "for quota data.",
    "NewAPI 服务地址。模板会请求这个地址下的 `/api/user/self`，并用访问令牌和用户 ID 读取额度。"};

struct TemplateEntry {
    // The template's number, compared with the `kind` of the form's usage settings; it is not a
    // position in the table.
    int kind;
    const char* en;
    const char* zh;
};

// Kinds without an entry, such as 3, still get the extractor title from `usage_template_help`,
// with "No help here" under it. There are no titles here because all the templates share that one.
constexpr TemplateEntry kTemplatePages[] = {
    {0,
     "Custom extractor code can use current provider variables: `{{baseUrl}}` and `{{apiKey}}`.\nThe return object "
     "should include remaining quota fields such as `remaining` and `unit`; it may also return `planName`, `total`, "
     "`used`, and `extra`.",
     "自定义模板的提取器可以使用当前供应商变量：`{{baseUrl}}` 和 `{{apiKey}}`。\n返回对象应包含剩余额度字段，例如 "
     "`remaining`、`unit`，也可以返回 `planName`、`total`、`used`、`extra`。"},
    {1,
     "The general template queries `{{baseUrl}}/user/balance` by default and extracts balance from the response.\nIf "
     "the provider response differs, edit the extractor code.",
     "通用模板默认请求 `{{baseUrl}}/user/balance`，并从响应中提取余额。\n如供应商返回结构不同，可改写提取器代码。"},
    {2, "The NewAPI template queries `{{baseUrl}}/api/user/self` and converts NewAPI quota fields into usage values.",
     "NewAPI 模板默认请求 `{{baseUrl}}/api/user/self`，按 NewAPI 的 quota 字段换算额度。"},
    {5,
     "The balance template uses built-in query logic. It usually does not need script fields; any extractor preview "
     "only explains template behavior.",
     "余额模板使用内置查询逻辑。通常不需要脚本字段；如果显示提取器预览，只用于说明当前模板行为。"},
};

// Keeps the lookups free to say that there is no text, while `page_for` can still return a page by
// value.
HelpPage or_fallback(const std::optional<HelpPage>& page) {
    return page ? *page : no_help_page();
}

// The page of what a provider form has in focus (no overlay open).
HelpPage form_focus_page(const provider_form::ProviderForm& f) {
    // The order of the checks matters: the open usage page comes before the sections, and the
    // sections before the panes. The pane tests below are reached only when neither is showing, so
    // a pane value left from the main form cannot pick the page for them.
    if (f.usage.open) {
        const auto fields = provider_form::usage_fields(f.usage);
        // The script and help panes count only for templates that have them; a pane value kept
        // from another template then gives the empty page and not a script text.
        if (f.usage.pane == provider_form::kUsagePaneScript)
            return f.usage.has_script_panes() ? usage_template_help(f.usage.kind) : no_help_page();
        if (f.usage.pane == provider_form::kUsagePaneHelp)
            return f.usage.has_script_panes() ? help_page(tr("Script writing instructions:", "脚本编写说明："),
                                                          provider_form::usage_script_help())
                                              : no_help_page();
        // Has to come before the clamp below: with no fields, `fields.size() - 1` would wrap to a
        // huge number and the index would run past the end.
        if (fields.empty()) return no_help_page();
        // The cursor can lie past a list that has become shorter: cursor 5 with four fields reads
        // index 3. The entry read is a field id, so hidden fields do not shift the texts.
        return or_fallback(usage_field_help(fields[std::min(f.usage.cursor, fields.size() - 1)], f.usage.kind));
    }
    if (f.section == 1) {
        const auto rows = f.routing_entries();
        if (rows.empty()) return no_help_page();
        // Looks up the row id stored in the list, not the cursor itself, so a list that leaves
        // some rows out still finds the right text.
        return or_fallback(routing_row_help(rows[std::min(f.routing_cursor, rows.size() - 1)]));
    }
    if (f.section == 2) return or_fallback(mapping_column_help(f.catalog_column));
    // The templates page belongs only to a form without an `edited_id`; with one set, this pane
    // has nothing to explain.
    if (f.pane == 0) return f.edited_id ? no_help_page() : provider_templates_help();
    // Codex has two previews and has to be tested first, or the general JSON text below would
    // answer for both.
    if (f.pane == 2 && f.app == core::AppType::Codex)
        return page_of(f.codex_config_focused ? kCodexConfigPreview : kCodexAuthPreview);
    if (f.pane == 2) return provider_preview_help();
    const auto fields = f.visible_fields();
    if (fields.empty()) return no_help_page();
    // What is left is the field list. The form's own app is passed on, not the app selected in the
    // frame, because the Base URL text depends on it.
    return or_fallback(provider_field_help(f.app, fields[std::min(f.selected, fields.size() - 1)]));
}

} // namespace

// Picks the language first and splits afterwards, so the two versions of a text may have different
// numbers of lines.
std::vector<std::string> localized_lines(std::string_view zh, std::string_view en) {
    const std::string text = tr(en, zh);
    std::vector<std::string> out;
    std::size_t start = 0;
    // Blank lines in the middle are kept and one at the end is not: "a\n\nb" gives "a", "" and
    // "b", while "a\n" gives only "a". An empty text gives no lines at all.
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        // Treats the end of the text as a line feed, so the last line is taken too; `start` then
        // passes the end and stops the loop.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        // Drops the carriage return of a CRLF ending, which would otherwise be part of the line
        // that is drawn.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        start = nl + 1;
    }
    return out;
}

// Every page in this namespace is built here, directly or through `page_of`, which gives them all
// the same hint after the title. The title and lines are taken by value and moved into the page.
HelpPage help_page(std::string title, std::vector<std::string> lines) {
    return {std::move(title), tr("Help follows the focused item", "点在哪，帮助就在哪"), std::move(lines)};
}

// An ordinary page with one line, so whoever shows it needs no special case for missing help.
HelpPage no_help_page() {
    return help_page(tr("Help", "帮助"), {tr("No help here", "此处无提示")});
}

// Only Hermes has a page of its own; a new app gets the common one until it is named here.
HelpPage general_help(core::AppType app) {
    return page_of(app == core::AppType::Hermes ? kGeneralHermes : kGeneralCommon);
}

// Always returns a page: a kind without a text keeps the extractor title, so the user still sees
// which pane the answer is about.
HelpPage usage_template_help(int kind) {
    const std::string title = tr("Extractor code | Return object should include remaining quota fields",
                                 "提取器代码 | 返回对象需包含剩余额度等字段");
    for (const auto& t : kTemplatePages)
        if (t.kind == kind) return help_page(title, localized_lines(t.zh, t.en));
    return help_page(title, {tr("No help here", "此处无提示")});
}

// Answers in two steps: first the ids that several apps have for the same thing, which share one
// text, then the table for the rest. `form_app` matters only for the Base URL; every other text
// depends on the id alone.
std::optional<HelpPage> provider_field_help(core::AppType form_app, int field) {
    switch (field) {
        case provider_form::kClaudeBaseUrl:
        case provider_form::kCodexBaseUrl:
        case provider_form::kGeminiBaseUrl:
        case provider_form::kBaseUrl:
        case provider_form::kHermesBaseUrl: return page_of(form_app == core::AppType::Codex ? kCodexBaseUrl : kBaseUrl);
        case provider_form::kClaudeApiKey:
        case provider_form::kCodexApiKey:
        case provider_form::kGeminiApiKey:
        case provider_form::kApiKey:
        case provider_form::kHermesApiKey: return page_of(kApiKey);
        case provider_form::kGeminiModel:
        case provider_form::kMainModelId:
        case provider_form::kMainModelName: return page_of(kModelName);
        default: break;
    }
    // Reached only through the default case above. A linear search is enough for a table this
    // small.
    for (const auto& f : kFields)
        if (f.field == field) return page_of(f.entry);
    return std::nullopt;
}

std::optional<HelpPage> routing_row_help(int row) {
    // The negative test is needed because the row is a signed number used as an index. Row 3 is
    // the last with a text; row 4 gives nullopt and ends as the "No help here" page.
    if (row < 0 || row >= static_cast<int>(std::size(kRoutingRows))) return std::nullopt;
    return page_of(kRoutingRows[row]);
}

std::optional<HelpPage> mapping_column_help(int column) {
    // The same bounds rule as for the routing rows; here `form_focus_page` passes the column on
    // without clamping it, so this test is what keeps it inside the table.
    if (column < 0 || column >= static_cast<int>(std::size(kMappingColumns))) return std::nullopt;
    return page_of(kMappingColumns[column]);
}

std::optional<HelpPage> usage_field_help(int field, int kind) {
    // Both special cases come before the table: the address has another meaning for NewAPI, and
    // the script's text depends on the template. After them `kind` no longer matters, and the
    // field is a plain index.
    if (field == provider_form::kUsageBaseUrl && kind == 2) return page_of(kNewApiBaseUrl);
    if (field == provider_form::kUsageScript) return usage_template_help(kind);
    if (field < 0 || field >= static_cast<int>(std::size(kUsageRows))) return std::nullopt;
    return page_of(kUsageRows[field]);
}

HelpPage provider_templates_help() {
    return page_of(kTemplates);
}

HelpPage provider_preview_help() {
    return page_of(kJsonPreview);
}

// Two app values are in play: the general page follows `app.app_type`, while field pages follow
// the app of the form being edited.
HelpPage page_for(const navigation::App& app) {
    using K = navigation::Overlay::Kind;
    // The cast gives null both when no form is open and when the open form is of another type, so
    // the one test below sends both to the general page.
    const auto* f = dynamic_cast<const provider_form::ProviderForm*>(app.form.get());
    if (!f) return general_help(app.app_type);
    // An overlay covers the form, so it decides before the form's focus does. Pickers opened from
    // a field show that field's own text, which keeps the help the same before and after opening
    // them.
    switch (app.overlay().kind) {
        case K::None: return form_focus_page(*f);
        case K::ClaudeModelFields: return or_fallback(provider_field_help(f->app, provider_form::kClaudeModelConfig));
        case K::ApiFormatPicker: return or_fallback(provider_field_help(f->app, provider_form::kClaudeApiFormat));
        case K::AccountPicker:
        case K::AccountActions: return or_fallback(provider_field_help(f->app, provider_form::kChatGptAccount));
        case K::ModelTable: return or_fallback(provider_field_help(f->app, provider_form::kHermesModels));
        case K::TemplatePicker: return or_fallback(usage_field_help(provider_form::kUsageTemplate, f->usage.kind));
        // Any other overlay over the form, confirmations or pickers without a field text, falls
        // back to the general keys. A new overlay that belongs to one field needs its own case
        // above.
        default: return general_help(app.app_type);
    }
}

void add_to(ModuleTable& t) {
    // Hands over the function and not a finished page, so the page can be chosen from the state of
    // the app that is passed in at each call.
    t.help_pages(page_for);
}

} // namespace brindle::cli::tui::help
