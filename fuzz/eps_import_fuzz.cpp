// Feeds arbitrary bytes to the EPS path reader through a file, as the reader
// only takes file names.
#include "spline/Shape.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// A plain array, so the clean-up at exit never sees a destroyed object.
char g_path[] = "/tmp/eps_import_fuzz_XXXXXX";

const char* scratchPath()
{
    static const bool made = [] {
        const int fd = mkstemp(g_path);
        if (fd < 0)
            std::abort();
        close(fd);
        std::atexit([] { std::remove(g_path); });
        return true;
    }();
    (void)made;
    return g_path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = scratchPath();
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    Shape shape;
    shape.importEps(QFile::decodeName(path));
    return 0;
}
