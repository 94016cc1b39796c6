// The add-skill dialog: a name, a description and a URL become a custom skill
// of the catalog's custom category, written to the local catalog file; the
// addition is logged as a finished download and, half a second after the
// green confirmation, the dialog closes on the custom category.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ctk/ctk.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_app::skills_page::actions {

class AddSkillDialog {
public:
    // What the dialog asks of the page that opens it.
    struct Page {
        std::string owner; // the window the dialog is transient for (a Tk path)
        // Makes one captioned entry of the form (the page's operation).
        std::function<std::shared_ptr<ctk::CTkEntry>(ctk::Widget& parent, const std::string& caption)> entry;
        std::function<const pavo_runtime::skills::StoreSettings&()> store;
        // The skill `name` was written: logged as a finished download.
        std::function<void(const std::string& name)> added;
        // Runs `fn` after `ms` while the page lives.
        std::function<void(int ms, std::function<void()> fn)> later;
        std::function<void()> show_custom_category;
    };

    static std::shared_ptr<AddSkillDialog> open(Page page);
    // The page's default entry: a caption above a rounded entry.
    static std::shared_ptr<ctk::CTkEntry> entry(ctk::Widget& parent, const std::string& caption);

    explicit AddSkillDialog(Page page) : page_(std::move(page)) {}

    // ---- the widgets (the tests drive them) ----
    std::shared_ptr<dialog::ModalDialog> dialog;
    std::shared_ptr<ctk::CTkEntry> name, description, url;
    std::shared_ptr<ctk::CTkLabel> status;
    std::shared_ptr<ctk::CTkButton> add, cancel;

private:
    void build(const std::weak_ptr<AddSkillDialog>& self);
    void save();

    Page page_;
};

} // namespace pavo_app::skills_page::actions
