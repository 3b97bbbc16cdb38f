/*
 * Answers a session of line-delimited JSON requests through the handler's page commands: each
 * valid line goes into a CommandQueue, and answers and events come back as single JSON lines
 * through one mutex-guarded writer. Bad lines are answered at once and never reach the queue. A
 * count of submitted but unanswered requests, with its own mutex and condition variable, makes the
 * function wait after input ends until every answer is written, and only then is the queue
 * destroyed.
 */
#include "invoke_serve.h"

#include <condition_variable>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "page_commands.h"
#include "shell/command_queue.h"

namespace kivora {
namespace {

// The error given to any line that is not a JSON object with a string "command".
constexpr std::string_view not_a_request =
    R"(kivora-invoke: each line must be a JSON object {"id", "command", "arguments"})";

// One line per message, written whole: answers and events come from two threads.
class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) {}

  void write(const nlohmann::ordered_json& message) {
    // The line is formatted before the lock is taken, and it is written and flushed in one step
    // under the lock, so lines from the two threads never interleave.
    const std::string line =
        message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
    std::lock_guard lock(mutex_);
    out_ << line << std::flush;
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

nlohmann::ordered_json answer_line(const nlohmann::json& id,
                                   const Result<shell::CommandResult>& answer) {
  // Ordered JSON keeps the keys as id, ok, then value or error.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["id"] = id;
  line["ok"] = answer.has_value();
  if (answer) {
    line["value"] = answer.value();
  } else {
    line["error"] = answer.error();
  }
  return line;
}

}  // namespace

int serve_session(const commands::Handler& handler, std::istream& in, std::ostream& out) {
  Output output(out);
  // Requests not answered yet: the session ends once the input has ended and they are answered.
  std::mutex mutex;
  std::condition_variable answered;
  unsigned unanswered = 0;
  {
    // Answers are written by whichever thread has them; Output keeps each line whole and the
    // worker writes a command's events before its answer.
    shell::CommandQueue queue(
        page_commands(handler), [](std::function<void()> task) { task(); },
        [&output](std::string_view name, const nlohmann::ordered_json& detail) {
          // Events share the answers' output, keyed "event" and "detail".
          nlohmann::ordered_json event = nlohmann::ordered_json::object();
          event["event"] = name;
          event["detail"] = detail;
          output.write(event);
        });
    for (std::string line; std::getline(in, line);) {
      // Lines holding only spaces, tabs or carriage returns are skipped without any answer.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
      if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
          !request["command"].is_string()) {
        // A malformed line is answered at once with its id if it was an object that had one, and
        // null otherwise. It is not counted.
        const nlohmann::json id =
            request.is_object() && request.contains("id") ? request["id"] : nlohmann::json();
        output.write(answer_line(id, fail(std::string(not_a_request))));
        continue;
      }
      // The id may be any JSON value and is echoed back unchanged; a missing id becomes null.
      const nlohmann::json id = request.value("id", nlohmann::json());
      std::optional<nlohmann::json> arguments;
      // Absent or null arguments become nullopt, so the command gets no argument object, as in the
      // one-shot form without JSON-ARGS.
      if (const auto given = request.find("arguments");
          given != request.end() && !given->is_null()) {
        arguments = *given;
      }
      {
        // The count is raised before submitting, so the callback's decrement can never come first
        // and wrap the unsigned count.
        std::lock_guard lock(mutex);
        ++unanswered;
      }
      queue.submit(request["command"].get<std::string>(), std::move(arguments),
                   [&, id](shell::CommandQueue::Answer answer) {
                     output.write(answer_line(id, answer));
                     std::lock_guard lock(mutex);
                     --unanswered;
                     answered.notify_all();
                   });
    }
    // The wait sits inside the queue's scope, so the queue is destroyed only after every callback
    // that uses output and mutex has finished.
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return unanswered == 0; });
  }
  return 0;
}

}  // namespace kivora
