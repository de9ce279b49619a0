#pragma once
// The one sink for the geometry package's progress traces (hull, Delaunay and
// sweep steps).  Off by default: the traces are for following an algorithm
// by hand and cost far more than the algorithms on large inputs.
#include <string>

namespace bst {

using TraceSink = void (*)(const char* text, void* context);

// Null turns the traces off.
void setTraceSink(TraceSink sink, void* context = nullptr);
// Sends the traces to the standard output, as the package's printf calls did.
void traceToStandardOutput();
bool traceEnabled();
// printf-style; nothing is formatted while the traces are off.
void trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Collects the traces into a string while it lives and restores the former
// sink when it goes.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  const std::string& text() const { return m_text; }
  void clear() { m_text.clear(); }

 private:
  static void append(const char* text, void* context);
  std::string m_text;
  TraceSink m_oldSink;
  void* m_oldContext;
};

}  // namespace bst
