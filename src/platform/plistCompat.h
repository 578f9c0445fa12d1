// What differs between the libplist releases the app builds with.
#pragma once
#include <plist/plist.h>

namespace corva::compat {

// Frees text that libplist handed out (plist_to_xml). plist_mem_free arrived in 2.3; 2.2
// (Debian 12) has only the per-format functions, which 2.6 (Debian 13) removed.
inline void plistFreeText(char* text) {
#if CORVAMALL_PLIST_MEM_FREE
  plist_mem_free(text);
#else
  plist_to_xml_free(text);
#endif
}

}  // namespace corva::compat
