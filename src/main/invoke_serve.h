#pragma once
// `kivora-invoke --serve`: a session of JSON lines that gives another program (a test's browser
// page) the desktop window's bridge, over the same command queue.
//
// Each input line is a request {"id": <any>, "command": "<name>", "arguments": {…}} ("arguments"
// absent or null: no argument object). Each output line is one of
//   {"id": <the request's>, "ok": true, "value": <result>}
//   {"id": <the request's>, "ok": false, "error": "<the text the page's promise rejects with>"}
//   {"event": "<name>", "detail": <detail>}
// Commands run one at a time in arrival order on a worker thread; cancel_install, which only
// signals, is answered at once. A command's events come before its answer. A line that is not a
// request is answered with "id": null and an error. The session ends once the input has ended and
// every request has been answered.

#include <iosfwd>

#include "commands/handler.h"

namespace kivora {

// Runs the session until `in` ends; answers the exit status.
int serve_session(const commands::Handler& handler, std::istream& in, std::ostream& out);

}  // namespace kivora
