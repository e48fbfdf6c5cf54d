/*
 * Derives the data folder from the resolved path of the running executable, giving an empty string
 * when a lookup fails.
 */
#include "base/installed_files.h"

#include <filesystem>
#include <system_error>

namespace base {

std::string InstalledDataFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // /opt/x/bin/prog gives /opt/x/share/lastcall.
    const std::filesystem::path data = program.parent_path().parent_path() / "share" / "lastcall";
    if (!std::filesystem::is_directory(data, error)) return {};
    return data.lexically_normal().string() + "/";
}

}  // namespace base
