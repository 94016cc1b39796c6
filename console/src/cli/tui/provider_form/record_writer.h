// The provider JSON record a form stands for. The form holds what the user typed
// and what it kept from the stored record; this class turns that into the record
// the service saves: every key the form does not own kept, the meta, and the
// settings of the form's app.
#pragma once

#include "cli/tui/provider_form/form.h"
#include "json/value.h"

namespace brindle::cli::tui::provider_form {

class RecordWriter {
public:
    explicit RecordWriter(const ProviderForm& form) : form_(form) {}

    json::Value provider_json() const;

private:
    void write_meta(json::Value& out) const;
    void write_claude_settings(json::Value& settings) const;
    void write_codex_settings(json::Value& settings) const;
    void write_gemini_settings(json::Value& settings) const;
    void write_opencode_settings(json::Value& settings) const;
    void write_openclaw_settings(json::Value& settings) const;
    void write_hermes_settings(json::Value& settings) const;

    const ProviderForm& form_;
};

} // namespace brindle::cli::tui::provider_form
