// Compiled into the windows' test programs when built with AddressSanitizer.
//
// Libraries of the platform keep caches for the life of the process and free nothing at
// exit (fontconfig's configuration, D-Bus's connection data, and Qt's D-Bus connection
// manager, whose thread may still hold a reply when the process ends): LeakSanitizer reports
// them, though they are no leak of ours. Only allocations made inside these libraries are
// suppressed, never one of Qt's other modules or ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libQt6DBus.so\n";
}
