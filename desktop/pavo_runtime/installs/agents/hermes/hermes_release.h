// The Hermes release that the community installer script pins. The script is
// PowerShell text; only assignments of a quoted literal to a script variable,
// written at the start of a line (indenting allowed), are read, and the
// script is never run here. The pair (mirror release name, upstream commit)
// names one Hermes release.
//
// The release-name and commit readers match the variable's name in its exact
// letter case and raise when it is missing; powershell_literal ignores letter
// case and yields "" instead. Either quote opens and either closes a value;
// the value holds no quote and is trimmed; the first assignment wins.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace pavo_runtime::installs::agents::hermes {

// $MirrorVersion; InstallError "Hermes 下载源没有提供版本信息。" when missing.
std::string parse_hermes_mirror_version(std::string_view script);
// $UpstreamCommit (exactly 40 hex digits between the quotes), lower-cased;
// InstallError "Hermes 下载源没有提供版本标识。" when missing.
std::string parse_hermes_upstream_commit(std::string_view script);
// The literal of $<name> (any letter case), "" when there is none.
std::string powershell_literal(std::string_view script, std::string_view name);

// (release name, commit) of the script published at the installer setting; a
// stop on `stop` ends the request with InstallCancelled.
std::pair<std::string, std::string> resolve_hermes_mirror_release(const std::stop_token& stop = {});

} // namespace pavo_runtime::installs::agents::hermes
