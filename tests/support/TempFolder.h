#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end
// of the test. Its paths are in the platform's native form.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Path.h"

namespace tovu::test {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<unsigned> serial{0};
    // Tests run in parallel processes: the random part keeps their folders apart.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = std::filesystem::temp_directory_path() /
            ("tovu-test-" + std::to_string(stamp) + "-" + std::to_string(std::random_device{}()) +
             "-" + std::to_string(serial++));
    std::filesystem::create_directories(root_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // Read-only files would block the removal on Windows.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The native path of `relative` (UTF-8, '/' between components) inside the folder.
  platform::Path path(std::string_view relative) const {
    return (root_ / std::filesystem::path(platform::pathFromUtf8(relative)))
        .make_preferred()
        .native();
  }

 private:
  std::filesystem::path root_;
};

}  // namespace tovu::test
