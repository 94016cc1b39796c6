/*
 * Draws one section of the settings page at a time by building labels, cards and buttons straight
 * into the frame it is given. `render` picks a renderer by id; the renderer draws the common
 * header, then counts grid rows itself and passes the current row to the helpers that add cards.
 * Texts and prices are read from the catalogs, while balances come from a callback asked once per
 * drawing of the account section. No widget is kept: the only member is the set of callbacks, so
 * showing newer figures means drawing the section again into an emptied frame.
 */
#include "pavo_app/settings/sections.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "pavo_app/account/display.h"
#include "pavo_app/settings/adaptive_label.h"
#include "pavo_app/settings/operator_names.h"
#include "pavo_app/settings/palette.h"
#include "pavo_app/settings/price_card.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_ui/palette.h"
#include "pavo_version/pavo_version.h"
#include "platform/link_opener.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::settings {

using pavo_base::Value;
namespace catalog = pavo_pricing_catalog;

namespace {

// Makes an owning string from a view, so the text can be joined with + and no longer depends on
// the view's storage.
std::string S(std::string_view v) {
    return std::string(v);
}

// Creates the bordered frame without placing it; the caller grids it and gives a column its
// weight.
std::shared_ptr<ctk::CTkFrame> card(ctk::Widget& parent, int radius, std::string_view fg = CARD) {
    return ctk::CTkFrame::create(
        parent,
        {{"fg_color", S(fg)}, {"corner_radius", radius}, {"border_width", 1}, {"border_color", S(BORDER_SOFT)}});
}

// A link button: the address is bound when the button is made, so each button
// opens its own page; it reaches the opener as one argument, never a shell.
std::shared_ptr<ctk::CTkButton> link_button(ctk::Widget& parent, std::string_view name, std::string_view url,
                                            int height) {
    // The command captures its own string copy of `url`, because a click comes long after the view
    // passed in may have ended.
    return ctk::CTkButton::create(parent, {{"text", S(name) + "  ↗"},
                                           {"anchor", "w"},
                                           {"height", height},
                                           {"corner_radius", 8},
                                           {"fg_color", "transparent"},
                                           {"hover_color", S(CARD3)},
                                           {"text_color", S(TEXT2)},
                                           {"font", palette::font(9)},
                                           {"command", ctk::Command([u = S(url)] { platform::open_link(u); })}});
}

// The page's filled action button.
std::shared_ptr<ctk::CTkButton> filled_button(ctk::Widget& parent, const std::string& text, int width,
                                              ctk::Command command) {
    // Sets no position: the account section packs this button beside another, the recharge section
    // grids it under its cards.
    return ctk::CTkButton::create(parent, {{"text", text},
                                           {"width", width},
                                           {"height", 34},
                                           {"corner_radius", 10},
                                           {"fg_color", S(CARD3)},
                                           {"hover_color", pavo_ui::palette::CARD4},
                                           {"text_color", S(TEXT2)},
                                           {"font", palette::font(9)},
                                           {"command", std::move(command)}});
}

// Nothing is inserted around the account name, so the quotation marks belong to the arguments:
// `before` ending in “ and `after` starting with ” give “Pavo 服务”.
std::string official(std::string_view before, std::string_view after) {
    return S(before) + S(WECHAT_OFFICIAL_ACCOUNT) + S(after);
}

// An `InfoItem` owns its text but only views its title, so the storage behind the notes' titles
// must outlive the returned list.
std::vector<InfoItem> items_of(std::span<const catalog::Note> notes) {
    std::vector<InfoItem> out;
    for (const auto& [title, text] : notes) out.emplace_back(title, S(text));
    return out;
}

// No renderer here gives column 0 of `main` a weight. The caller has to, or the "ew" stickiness of
// headers and cards has no spare width to fill.
void page_header(ctk::Widget& main, const std::string& title, const std::string& subtitle) {
    ctk::CTkLabel::create(
        main, {{"text", title}, {"anchor", "w"}, {"font", palette::font(24, "bold")}, {"text_color", S(TEXT)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
    // The subtitle is gridded without `padx`, so nothing is taken off and it may wrap at the full
    // width of `main`.
    adaptive_text_label(main, {{"text", subtitle}, {"font", palette::font(10)}, {"text_color", S(MUTED)}},
                        {.horizontal_padding = 0})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{9, 22}}});
}

// One card per item from `start_row` on; the row after the last card.
int info_cards(ctk::Widget& main, int start_row, const std::vector<InfoItem>& items) {
    // Three items from row 2 fill rows 2, 3 and 4 and return 5; an empty list returns `start_row`
    // unchanged, so the caller can place its next widget there either way.
    int row = start_row;
    for (const auto& [title, text] : items) {
        auto c = card(main, 12);
        c->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", 5}});
        // Without a weight the column would stay as wide as its labels ask, and the text would not
        // spread over the card.
        c->grid_columnconfigure(0, {{"weight", 1}});
        ctk::CTkLabel::create(
            *c, {{"text", S(title)}, {"anchor", "w"}, {"font", palette::font(10, "bold")}, {"text_color", S(TEXT2)}})
            ->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 18}, {"pady", ctk::Pad{14, 5}}});
        // The default `horizontal_padding` of 36 matches the `padx` of 18 on both sides. Change
        // the two together, or the text wraps too late or too early.
        adaptive_text_label(*c, {{"text", text}, {"font", palette::font(9)}, {"text_color", S(MUTED)}})
            ->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"padx", 18}, {"pady", ctk::Pad{0, 14}}});
        ++row;
    }
    return row;
}

} // namespace

// Accepts any value: a payload that is not a dict, such as null, yields 0 for all three figures
// instead of an error.
WalletFigures wallet_values(const Value& payload) {
    const Value wallets = payload.is_dict() ? payload.get("wallets") : Value();
    // Each level is checked before it is read, so a missing wallets dict, a wallet that is not a
    // dict and a balance `money_figure` gives no number for all end as 0.0.
    auto wallet = [&](const char* name) {
        if (!wallets.is_dict()) return 0.0;
        const Value w = wallets.get(name);
        if (!w.is_dict()) return 0.0;
        return account::money_figure(w.get("balance_cny")).value_or(0.0);
    };
    // The leading 0.0 only holds the place of the total, which is set below once both wallets are
    // known.
    WalletFigures out{0.0, wallet("ai"), wallet("media")};
    std::optional<double> total =
        payload.is_dict() ? account::money_figure(payload.get("total_balance_cny")) : std::nullopt;
    // The test asks whether a number is present, not whether it is nonzero. With ai 5 and media 3,
    // an absent total gives 8, while a total of 0 stays 0.
    out.total = total ? *total : out.ai + out.media;
    return out;
}

void SettingsSections::render(ctk::Widget& main, std::string_view id) {
    // The fixed ids are compared before the legal pages are searched, so a legal page that used
    // one of them as its key would never be reached from here.
    if (id == "pricing") render_pricing(main);
    else if (id == "account") render_account(main);
    else if (id == "recharge") render_recharge(main);
    else if (id == "refund") render_refund(main);
    else if (id == "feedback") render_feedback(main);
    else if (catalog::find_legal_page(catalog::SETTINGS_LEGAL_CONTENT, id)) render_legal(main, id);
    else render_about(main);
}

void SettingsSections::render_pricing(ctk::Widget& main) {
    page_header(main, "模型与媒体价格", "阶梯按单次请求输入长度计算；思维链计入输出 Token，费用按实际成功用量结算。");
    auto notice = ctk::CTkFrame::create(main, {{"fg_color", std::string(NOTICE)},
                                               {"corner_radius", 12},
                                               {"border_width", 1},
                                               {"border_color", std::string(NOTICE_BORDER)}});
    notice->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 20}}});
    notice->grid_columnconfigure(0, {{"weight", 1}});
    ctk::CTkLabel::create(
        *notice,
        {{"text", "价格透明说明"}, {"anchor", "w"}, {"font", palette::font(10, "bold")}, {"text_color", S(ORANGE)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 16}, {"pady", ctk::Pad{13, 4}}});
    adaptive_text_label(*notice,
                        {{"text", "缓存命中、Batch、免费额度和限时折扣不作为固定承诺；发起任务前以当前模型、规格和预计"
                                  "计费方式为准。失败请求如上游未产生有效用量，不应扣费。"},
                         {"font", palette::font(9)},
                         {"text_color", S(TEXT2)}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"padx", 16}, {"pady", ctk::Pad{0, 13}}});
    // Rows 0 to 2 hold the header and the notice. From here one counter, shared with `heading` by
    // reference, numbers headings and price cards alike, so whatever is added must advance it too.
    int row = 3;
    // `top` is the space above the heading, which sets a group apart from the cards before it.
    auto heading = [&](const std::string& text, int top) {
        ctk::CTkLabel::create(
            main, {{"text", text}, {"anchor", "w"}, {"font", palette::font(13, "bold")}, {"text_color", S(TEXT)}})
            ->grid({{"row", row++}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{top, 8}}});
    };
    for (const pavo_model_catalog::ModelCategory& category : pavo_model_catalog::MODEL_CATEGORIES) {
        heading("AI 模型 · " + S(category.label), 12);
        // A model that `find_price` returns null for is not skipped: `price_card` then draws its
        // name with the pending notice in place of the tiers.
        for (std::string_view id : category.model_ids)
            price_card(main, row++, pavo_model_catalog::display_model_name(id),
                       catalog::find_price(catalog::AI_MODEL_PRICES, id));
    }
    namespace media = pavo_runtime::media::preferences;
    // Fixes the order and titles of the media groups. The second string of a pair must equal a key
    // of `MEDIA_MODEL_OPTIONS`, since the loop below matches on it.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> groups{
        {{"视频模型", "video"}, {"音乐模型", "music"}, {"图片模型", "image"}}};
    for (const auto& [title, kind] : groups) {
        // Drawn before the options are searched, so the heading appears even when no model is
        // listed for its kind.
        heading(S(title), 18);
        for (const auto& [k, ids] : media::MEDIA_MODEL_OPTIONS) {
            if (k != kind) continue;
            for (std::string_view id : ids) {
                // The id itself is the fallback name when the display table has no entry for it.
                // The search does not stop at a match, so the last of several entries would win.
                std::string name = S(id);
                for (const auto& [model, label] : media::MEDIA_MODEL_DISPLAY_NAMES)
                    if (model == id) name = S(label);
                price_card(main, row++, name, catalog::find_price(catalog::MEDIA_MODEL_PRICES, id));
            }
        }
    }
    // Takes the counter's current row without advancing it, as nothing follows this line of text.
    ctk::CTkLabel::create(main, {{"text", "最近核验：" + S(catalog::PRICE_LAST_VERIFIED) +
                                              "。上游可能调整价格；Pavo 如调整面向用户的价格，应在生效前显著通知。"},
                                 {"anchor", "w"},
                                 {"font", palette::font(8)},
                                 {"text_color", S(DIM)}})
        ->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{16, 28}}});
}

void SettingsSections::render_account(ctk::Widget& main) {
    page_header(main, "账户与余额", "查看账户余额及相关服务信息。");
    // An empty callback is replaced by a null record, which shows as three zero balances. The
    // figures are a snapshot and stay as drawn until the section is rendered again.
    const WalletFigures figures = wallet_values(actions_.wallets ? actions_.wallets() : Value());
    auto summary = card(main, 14);
    summary->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}});
    const std::array<std::tuple<const char*, double, std::string_view>, 3> columns{
        {{"总余额", figures.total, TEXT},
         {"AI 模型余额", figures.ai, GREEN},
         {"媒体模型余额", figures.media, MEDIA_BLUE}}};
    // Equal weights divide the spare width evenly among the three columns; caption and amount
    // share a column, in rows 0 and 1.
    for (int c = 0; c < 3; ++c) {
        summary->grid_columnconfigure(c, {{"weight", 1}});
        const auto& [caption, amount, colour] = columns[static_cast<std::size_t>(c)];
        ctk::CTkLabel::create(*summary, {{"text", caption}, {"font", palette::font(9)}, {"text_color", S(MUTED)}})
            ->grid({{"row", 0}, {"column", c}, {"padx", 18}, {"pady", ctk::Pad{18, 5}}});
        ctk::CTkLabel::create(
            *summary,
            {{"text", account::money_text(amount)}, {"font", palette::font(20, "bold")}, {"text_color", S(colour)}})
            ->grid({{"row", 1}, {"column", c}, {"padx", 18}, {"pady", ctk::Pad{0, 18}}});
    }
    // The buttons are packed side by side, and Tk refuses pack and grid in the same container.
    // This frame keeps the packing out of `main`, whose children are gridded.
    auto actions = ctk::CTkFrame::create(main, {{"fg_color", "transparent"}});
    actions->grid({{"row", 3}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{16, 22}}});
    // The command holds a copy of the callback, so a click does not read this object.
    filled_button(*actions, "打开账户与充值", 132, [open = actions_.open_account_panel] {
        if (open) open();
    })->pack({{"side", "left"}});
    // This command captures `this` and reads the callback at the click, so the `SettingsSections`
    // object must outlive the button.
    ctk::CTkButton::create(*actions, {{"text", "查看充值说明"},
                                      {"width", 120},
                                      {"height", 34},
                                      {"corner_radius", 10},
                                      {"fg_color", "transparent"},
                                      {"hover_color", S(CARD3)},
                                      {"border_width", 1},
                                      {"border_color", S(BORDER)},
                                      {"text_color", S(MUTED)},
                                      {"font", palette::font(9)},
                                      {"command", ctk::Command([this] {
                                           // The string must stay one of the ids `render` compares
                                           // with; an id unknown there leads to the about section.
                                           if (actions_.show_settings) actions_.show_settings("recharge");
                                       })}})
        ->pack({{"side", "left"}, {"padx", 8}});
    // Row 4 follows the summary in row 2 and the buttons in row 3. The returned row is dropped
    // because these cards end the section.
    info_cards(
        main, 4,
        {{"余额用途", "支付 Pavo 内 AI 模型、Agent、Skill、图片、视频、音乐及其他按量服务。余额不产生利息，不可转让。"},
         {"计费核对", "模型和媒体价格见“模型与媒体价格”。若任务状态、交付结果与余额变动不一致，可通过退款规则中的公"
                      "众号入口提交人工复核。"},
         {"退款入口",
          official("需要退款时，请通过微信公众号“", "”进入“Pavo退款申请”。不要把退款资料发送给非官方个人账号。")}});
}

void SettingsSections::render_recharge(ctk::Widget& main) {
    page_header(main, "充值说明", "充值前请确认账号、金额、支付渠道和退款规则。Pavo 当前不启用自动续费。");
    // The button's row depends on the number of notes: four of them would fill rows 2 to 5 and put
    // it in row 6.
    const int next = info_cards(main, 2, items_of(catalog::RECHARGE_NOTES));
    // Captures `this`, so the object must outlive the button here as well; an empty callback makes
    // the click do nothing.
    filled_button(main, "查看充值与退款规则", 150, [this] {
        if (actions_.show_settings) actions_.show_settings("refund");
    })->grid({{"row", next}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{14, 28}}});
}

void SettingsSections::render_refund(ctk::Widget& main) {
    page_header(main, "充值与退款规则", "适用于 Pavo 实付充值余额。该规则不排除或限制消费者依法享有的权利。");
    int row = info_cards(main, 2, items_of(catalog::REFUND_RULES));
    ctk::CTkLabel::create(
        main, {{"text", "规则依据"}, {"anchor", "w"}, {"font", palette::font(12, "bold")}, {"text_color", S(TEXT)}})
        ->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{18, 7}}});
    ++row;
    auto sources = card(main, 12);
    sources->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 28}}});
    sources->grid_columnconfigure(0, {{"weight", 1}});
    // Counts only the links drawn, so their rows run on from 0 wherever the chosen sources stand
    // in the list.
    int index = 0;
    for (const auto& [name, url] : catalog::LEGAL_SOURCES) {
        // Names are compared exactly. A source renamed in the catalog must be renamed here too, or
        // its link drops out of this section.
        if (name != "消费者权益保护法实施条例" && name != "预付式消费民事纠纷司法解释") continue;
        link_button(*sources, name, url, 36)
            ->grid({{"row", index++}, {"column", 0}, {"sticky", "ew"}, {"padx", 8}, {"pady", 4}});
    }
}

void SettingsSections::render_feedback(ctk::Widget& main) {
    page_header(main, "意见反馈", "如果有使用意见、遇到问题，或者希望 Pavo 增加新的功能，可通过官方公众号提交反馈。");
    // This section is text only: it has no input and no button, and sends the reader to the WeChat
    // account instead.
    info_cards(
        main, 2,
        {{"反馈方式", official("请在微信中搜索并关注微信公众号“", "”，发送问题描述或功能建议。")},
         {"建议附带的信息", "为便于定位问题，建议说明发生问题的页面、操作步骤、期望结果，并在不包含密码、API Key "
                            "等敏感信息的前提下附上截图。"},
         {"隐私提示",
          "反馈时请勿发送支付密码、短信验证码、银行卡密码、完整 API Key 或其他与问题无关的敏感个人信息。"}});
}

void SettingsSections::render_legal(ctk::Widget& main, std::string_view key) {
    const catalog::LegalPage* page = catalog::find_legal_page(catalog::SETTINGS_LEGAL_CONTENT, key);
    // Thrown before the header is drawn, so an unknown key leaves `main` untouched.
    if (!page) throw std::invalid_argument("no legal page " + S(key));
    page_header(main, S(page->title), S(page->subtitle));
    int row = 2;
    for (const catalog::LegalSection& section : page->sections) {
        auto c = card(main, 13);
        c->grid({{"row", row++}, {"column", 0}, {"sticky", "ew"}, {"pady", 6}});
        c->grid_columnconfigure(0, {{"weight", 1}});
        ctk::CTkLabel::create(*c, {{"text", S(section.heading)},
                                   {"anchor", "w"},
                                   {"font", palette::font(12, "bold")},
                                   {"text_color", S(TEXT)}})
            ->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 18}, {"pady", ctk::Pad{15, 8}}});
        const int count = static_cast<int>(section.paragraphs.size());
        // Starts at 1 because the heading has row 0 of the card, hence the `i - 1` into the
        // paragraphs. The last paragraph gets the larger bottom space: three of them get 8, 8 and
        // 15. A section without paragraphs shows its heading alone.
        for (int i = 1; i <= count; ++i) {
            adaptive_text_label(*c, {{"text", "•  " + S(section.paragraphs[static_cast<std::size_t>(i - 1)])},
                                     {"font", palette::font(9)},
                                     {"text_color", S(TEXT2)}})
                ->grid({{"row", i},
                        {"column", 0},
                        {"sticky", "ew"},
                        {"padx", 18},
                        {"pady", ctk::Pad{0, i < count ? 8 : 15}}});
        }
    }
}

void SettingsSections::render_compliance(ctk::Widget& main) {
    // Draws the catalog's own checklist and its full list of sources, whereas the refund section
    // shows only two of them.
    render_compliance(main, catalog::COMPLIANCE_CHECKLIST, catalog::LEGAL_SOURCES);
}

// The spans are read only during this call: texts and addresses are copied into the widgets, so
// the lists need not outlive it.
void SettingsSections::render_compliance(ctk::Widget& main, std::span<const catalog::ComplianceItem> checklist,
                                         std::span<const catalog::LegalSource> sources) {
    page_header(main, "中国区域合规上线清单",
                "这不是“已经合规”的装饰页，而是发布负责人可逐项验收的清单。带“阻断上线”的项目未完成时，不应面向公众"
                "发布。");
    int row = 2;
    for (const catalog::ComplianceItem& entry : checklist) {
        auto c = card(main, 12);
        c->grid({{"row", row++}, {"column", 0}, {"sticky", "ew"}, {"pady", 5}});
        // Column 1 takes the spare width, so the status in column 0 keeps its own width and spans
        // the title and the note beside it.
        c->grid_columnconfigure(1, {{"weight", 1}});
        // Only an item that blocks the release is red; every other open state is orange.
        const std::string_view colour = entry.status == "阻断上线" ? RED : ORANGE;
        ctk::CTkLabel::create(
            *c,
            {{"text", S(entry.status)}, {"width", 76}, {"font", palette::font(8, "bold")}, {"text_color", S(colour)}})
            ->grid({{"row", 0}, {"column", 0}, {"rowspan", 2}, {"padx", ctk::Pad{14, 4}}, {"pady", 14}});
        ctk::CTkLabel::create(
            *c,
            {{"text", S(entry.item)}, {"anchor", "w"}, {"font", palette::font(10, "bold")}, {"text_color", S(TEXT2)}})
            ->grid({{"row", 0}, {"column", 1}, {"sticky", "ew"}, {"padx", ctk::Pad{6, 16}}, {"pady", ctk::Pad{12, 3}}});
        // 36 + 92 = 128 logical units are taken off the card's width. The status column needs 76 +
        // 14 + 4 = 94 and this label's own `padx` 6 + 16 = 22, together 116, so the note wraps
        // before it reaches the card's edge.
        adaptive_text_label(*c, {{"text", S(entry.note)}, {"font", palette::font(9)}, {"text_color", S(MUTED)}},
                            {.horizontal_padding = 36, .reserved_width = 92})
            ->grid({{"row", 1}, {"column", 1}, {"sticky", "ew"}, {"padx", ctk::Pad{6, 16}}, {"pady", ctk::Pad{0, 12}}});
    }
    ctk::CTkLabel::create(
        main, {{"text", "官方依据"}, {"anchor", "w"}, {"font", palette::font(13, "bold")}, {"text_color", S(TEXT)}})
        ->grid({{"row", row++}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{18, 8}}});
    auto frame = card(main, 12);
    frame->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 28}}});
    frame->grid_columnconfigure(0, {{"weight", 1}});
    // The size is cast to int before 1 is subtracted: an empty list gives -1 and the loop does not
    // run, where unsigned arithmetic would wrap to a huge value.
    const int last = static_cast<int>(sources.size()) - 1;
    for (int index = 0; index <= last; ++index) {
        const auto& [name, url] = sources[static_cast<std::size_t>(index)];
        // The outer links keep 8 from the card's border and inner neighbours 1 on each side; a
        // single link is both first and last and gets 8 above and below.
        link_button(*frame, name, url, 34)
            ->grid({{"row", index},
                    {"column", 0},
                    {"sticky", "ew"},
                    {"padx", 8},
                    {"pady", ctk::Pad{index == 0 ? 8 : 1, index == last ? 8 : 1}}});
    }
}

void SettingsSections::render_about(ctk::Widget& main) {
    page_header(main, "关于 Pavo", "应用版本与运营信息。");
    auto c = card(main, 13);
    c->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}});
    c->grid_columnconfigure(1, {{"weight", 1}});
    // The date shown here is the same constant as in the pricing section's closing line, so
    // changing it changes both.
    const std::array<std::pair<const char*, std::string>, 4> rows{{{"产品名称", "Pavo"},
                                                                   {"当前版本", S(pavo_version::APP_VERSION)},
                                                                   {"运营主体", S(OPERATING_COMPANY)},
                                                                   {"声明更新日期", S(catalog::PRICE_LAST_VERIFIED)}}};
    // The bound 4 and the `i == 3` below follow the size of `rows`; a new row needs both changed.
    // Row 0 gets 14 above and 8 below, row 3 the reverse.
    for (int i = 0; i < 4; ++i) {
        const ctk::Pad pady{i == 0 ? 14 : 8, i == 3 ? 14 : 8};
        const auto& [label, value] = rows[static_cast<std::size_t>(i)];
        ctk::CTkLabel::create(*c,
                              {{"text", label}, {"anchor", "w"}, {"font", palette::font(9)}, {"text_color", S(MUTED)}})
            ->grid({{"row", i}, {"column", 0}, {"sticky", "w"}, {"padx", ctk::Pad{18, 30}}, {"pady", pady}});
        // Overrides the label's left-aligned defaults so the value sits at the right edge. The 150
        // reserves room for the caption column, which has no fixed width and has 18 + 30 of
        // padding.
        adaptive_text_label(*c,
                            {{"text", value},
                             {"anchor", "e"},
                             {"justify", "right"},
                             {"font", palette::font(9, "bold")},
                             {"text_color", S(TEXT2)}},
                            {.horizontal_padding = 36, .reserved_width = 150})
            ->grid({{"row", i}, {"column", 1}, {"sticky", "e"}, {"padx", ctk::Pad{8, 18}}, {"pady", pady}});
    }
}

} // namespace pavo_app::settings
