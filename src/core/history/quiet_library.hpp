// The object library's own messages kept off standard error: a few of them
// (a form field written directly, met while listing a form's fields) go to its
// default logger, whatever a document's own warnings are set to.
#pragma once

namespace ostrel::history {

// Sends the library's default logger's warnings and errors nowhere; once a process.
void quiet_library();

}  // namespace ostrel::history
