/*
 * Holds one global sink and its context. trace formats printf-style into a 256-byte stack buffer
 * and, when the text is longer, formats it again into a heap buffer sized from the first pass,
 * then hands the text to the sink. TraceCapture installs itself as the sink while it lives and
 * puts back the one it found, so captures must end in the reverse order they began.
 */
#include "mesh/BstTrace.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace bst {

namespace {
TraceSink g_sink = nullptr;
void* g_context = nullptr;

void toStdout(const char* text, void*) { std::fputs(text, stdout); }

// Reads the current sink back for the capture's restore.
struct SinkAccess {
  static TraceSink sink() { return g_sink; }
  static void* context() { return g_context; }
};
}  // namespace

void setTraceSink(TraceSink sink, void* context) {
  g_sink = sink;
  g_context = context;
}

void traceToStandardOutput() { setTraceSink(&toStdout, nullptr); }

bool traceEnabled() { return g_sink != nullptr; }

void trace(const char* format, ...) {
  if (!g_sink) return;
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf consumes args; the second pass for long text needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (size_t(n) < sizeof small) {
    va_end(again);
    g_sink(small, g_context);
    return;
  }
  std::vector<char> big(size_t(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  g_sink(big.data(), g_context);
}

TraceCapture::TraceCapture() : m_oldSink(SinkAccess::sink()), m_oldContext(SinkAccess::context()) {
  setTraceSink(&TraceCapture::append, this);
}

TraceCapture::~TraceCapture() { setTraceSink(m_oldSink, m_oldContext); }

void TraceCapture::append(const char* text, void* context) { static_cast<TraceCapture*>(context)->m_text += text; }

}  // namespace bst
