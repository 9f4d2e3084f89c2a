// The launcher's entry: keeps the target program up to date, then starts it.

#include "launcher/BuildSettings.h"

int main() {
  static_assert(sizeof(tovu::build::kPublicKey) > 1);
  return 0;
}
