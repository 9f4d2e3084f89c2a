// What both backends share of files: reading a small one whole.

#include "platform/Files.h"

#include <stdexcept>

namespace tovu::platform {

std::string readSmallFile(const Path& path, std::size_t maxBytes) {
  std::string text;
  InputFile file = InputFile::open(path);
  char buffer[1024];
  while (const std::size_t count = file.read(buffer)) {
    text.append(buffer, count);
    if (text.size() > maxBytes) {
      throw std::runtime_error(pathToUtf8(path) + " is larger than " + std::to_string(maxBytes) +
                               " bytes");
    }
  }
  return text;
}

}  // namespace tovu::platform
