// A library that must never be loaded by default: its constructor writes a
// marker file at $TKCRYPT_PLANT_MARKER.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void Planted() {
  const char *marker = std::getenv("TKCRYPT_PLANT_MARKER");
  if (marker == nullptr) return;
  if (FILE *f = std::fopen(marker, "w")) {
    std::fputs("loaded\n", f);
    std::fclose(f);
  }
}

extern "C" __attribute__((visibility("default"))) void BinderLog() {}
