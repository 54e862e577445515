// The web view's side of custom-scheme requests, for tests: a request started
// on a window's handler as the web view starts it, and a responder that
// records what the framework answers and can be stopped as the web view stops
// a request when its page goes away.
//
//   auto task = testsupport::FakeSchemeTask::New("GET", "qelo://localhost/app.js");
//   task->Start(*fakeWindow->handler);                        // main thread
//   stepUntil([&] { return task->Finished(); });
//   EXPECT_EQ(task->Status(), 200);
//   EXPECT_EQ(task->Body(), "let x = 1;\n");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "qelo/internal/platform/window.h"

namespace testsupport {

class FakeSchemeTask : public platform::SchemeResponder, public std::enable_shared_from_this<FakeSchemeTask> {
 public:
  using HeaderMap = std::map<std::string, std::vector<std::string>>;

  // bodyWriter: the responder also offers platform::SchemeBodyWriter.
  static std::shared_ptr<FakeSchemeTask> New(std::string method, std::string url, HeaderMap header = {},
                                             std::string body = "", bool bodyWriter = false);

  // Main thread: hands the request to the handler.
  void Start(platform::WindowHandler& handler);
  // The web view stops the request: the request's context ends and every
  // later call of the responder is ignored (and counted).
  void Stop();
  // The next WriteBody fails with err.
  void FailBodyWrites(base::Error err);

  // What the responder was told, as one line per call: "Respond 200
  // Content-Type=text/plain; charset=utf-8", "Write 262144", "WriteBody 3",
  // "Finish", "Fail <text>".
  std::vector<std::string> Calls();
  int Status();
  HeaderMap Header();
  std::string Body();
  size_t BodySize();
  bool Finished();
  // Calls that came after Stop, Finish or Fail.
  int Ignored();
  // Responder calls made off the main thread (the contract allows none; a
  // body writer is called on the handler's task).
  int OffMain();

  void Fail(base::Error err) override;
  void Finish() override;
  void Respond(int status, const HeaderMap& header) override;
  void Write(const std::vector<uint8_t>& chunk) override;

 protected:
  FakeSchemeTask() = default;
  // False, counting the call as ignored, once the request has ended.
  bool open(std::unique_lock<std::mutex>& lock);
  void respond(int status, const HeaderMap& header);

  std::mutex mu_;
  std::shared_ptr<platform::SchemeRequest> req_;
  base::CancelFunc cancel_;
  std::vector<std::string> calls_;
  int status_ = 0;
  bool responded_ = false;
  HeaderMap header_;
  std::string body_;
  bool finished_ = false;
  bool stopped_ = false;
  int ignored_ = 0;
  int offMain_ = 0;
  base::Error bodyErr_;
};

}  // namespace testsupport
