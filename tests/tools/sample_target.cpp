// The demo's target program: a small window that shows the parameter text it was started with.
// It also appends the same record as the recorder test program, so the demo can report it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Application.h"
#include "platform/CommandLine.h"
#include "platform/Form.h"
#include "platform/Path.h"
#include "platform/Timer.h"
#include "tests/tools/JsonText.h"

namespace {

// More arguments than the demo passes.
constexpr std::size_t kMaxArguments = 64;
// The window closes itself after this long, so the demo never waits on a person.
constexpr auto kShowFor = std::chrono::seconds(20);

std::string parameterText() {
  std::string text;
  for (std::size_t i = 1; i < kMaxArguments; ++i) {
    const std::string argument = tovu::platform::commandLineArgument(i);
    if (argument.empty()) break;
    text += (text.empty() ? "" : " ") + argument;
  }
  return text;
}

void appendRecord(const std::string& params) {
  const char* out = std::getenv("TOVU_RECORDER_OUT");
  if (out == nullptr || *out == '\0') return;
  std::ofstream record{std::filesystem::path(out), std::ios::app | std::ios::binary};
  record << "{\"cwd\":"
         << tovu::tools::jsonString(
                tovu::platform::pathToUtf8(std::filesystem::current_path().native()))
         << ",\"params\":" << tovu::tools::jsonString(params) << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovu;
  platform::initCommandLine(argc, argv);
  platform::initApplication();
  const std::string params = parameterText();
  appendRecord(params);

  platform::Form form({.caption = "tovu 示例程序", .clientWidth = 360, .clientHeight = 90});
  form.addLabel({12, 14, 336, 14}, "这是由更新程序启动的示例程序。");
  form.addLabel({12, 36, 336, 14}, "收到的参数：" + (params.empty() ? "（无）" : params));
  form.addButton(
      {142, 58, 75, 25}, "关　闭", [&form] { form.postClose(); }, true);
  platform::Timer closeLater(kShowFor, [&form] { form.postClose(); });
  closeLater.setEnabled(true);
  form.showModal();
  return 0;
}
