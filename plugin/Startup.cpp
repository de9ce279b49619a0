// Linux has no DLL entry routine: this translation unit, linked last, plays
// the loader's part after every other static initialiser of the library has
// run.  It makes the module's resources known and hands the entry routine to
// the loader, which calls it for DLL_PROCESS_ATTACH; at unload, before the
// other statics are destroyed, the routine is called for DLL_PROCESS_DETACH.
#include "plugin/Module.h"

namespace {

struct ModuleStartup {
  Win32::HINSTANCE module;
  ModuleStartup() : module(Win32::ModuleOf(reinterpret_cast<const void*>(&lorimResources))) {
    Win32::RegisterModuleResources(module, &lorimResources);
    Win32::RegisterDllEntry(module, &DllMain);
  }
  ~ModuleStartup() {
    Win32::UnregisterDllEntry(module);
    Win32::UnregisterModuleResources(module);
  }
};

ModuleStartup startup;

}  // namespace
