/*
 * Finds the app's resource and web-extension folders in a fixed order: a non-empty environment
 * variable wins, then the folder under the running binary's install prefix if a probe file exists
 * there, else the build-tree path from a compile-time macro.
 */
#include "desktop/installLayout.h"

#include <glib.h>

#include <filesystem>

#include "desktop/gref.h"

namespace corva {
namespace {

// The install prefix of the running binary: the parent of the folder holding it.
std::string exePrefix() {
  GError* rawError = nullptr;
  GCharPtr exe(g_file_read_link("/proc/self/exe", &rawError));
  GErrorPtr error(rawError);
  // An unreadable link gives an empty prefix, so the installed candidate becomes "/" plus the
  // subfolder.
  if (!exe) return {};
  // Two levels up from the binary: /usr/bin/app gives /usr.
  return std::filesystem::path(exe.get()).parent_path().parent_path().string();
}

std::string pick(const char* envName, const char* installedSubdir, const char* probe,
                 const char* buildTreeDir) {
  if (const char* env = g_getenv(envName); env && *env) return env;
  std::string installed = exePrefix() + "/" + installedSubdir;
  if (g_file_test((installed + probe).c_str(), G_FILE_TEST_EXISTS)) return installed;
  return buildTreeDir;
}

}  // namespace

std::string resourceDir() {
  return pick("CORVAMALL_RESOURCES", CORVAMALL_INSTALLED_RESOURCE_SUBDIR, "/Info.plist",
              CORVAMALL_RESOURCE_DIR);
}

std::string webExtensionsDir() {
  return pick("CORVAMALL_WEB_EXTENSIONS", CORVAMALL_INSTALLED_WEB_EXTENSIONS_SUBDIR,
              "/corvamall-frame-guard.so", CORVAMALL_WEB_EXTENSIONS_DIR);
}

}  // namespace corva
