// Feeds arbitrary bytes to the shapefile import. The input is cut into the
// three files of a shapefile:
//   byte 0      attribute field of the heights (value % 4, minus 1: -1..2);
//               bit 2 set: the import under rules (the scratch folder, a
//               size limit), whole or nothing
//   bytes 1-2   length of the .shp part (little-endian)
//   bytes 3-4   length of the .shx part; 0xFFFF: no .dbf, the rest is the .shx
//   then the .shp bytes, the .shx bytes and the rest as the .dbf file
// (lengths are cut to what the input holds).
#include "spline/Shape.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Plain arrays, so the clean-up at exit never sees a destroyed object.
char g_dir[] = "/tmp/shapefile_import_fuzz_XXXXXX";
char g_base[sizeof(g_dir) + 2];

std::string scratchBase()
{
    static const bool made = [] {
        if (!mkdtemp(g_dir))
            std::abort();
        std::snprintf(g_base, sizeof(g_base), "%s/f", g_dir);
        std::atexit([] {
            char file[sizeof(g_base) + 4];
            for (const char* ext : {".shp", ".shx", ".dbf"}) {
                std::snprintf(file, sizeof(file), "%s%s", g_base, ext);
                std::remove(file);
            }
            rmdir(g_dir);
        });
        return true;
    }();
    (void)made;
    return g_base;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const int zField = data[0] % 4 - 1;
    const bool ruled = (data[0] & 4) != 0;
    size_t shpSize = data[1] | (data[2] << 8);
    const unsigned shxField = data[3] | (data[4] << 8);
    const bool withDbf = shxField != 0xFFFF;
    size_t shxSize = withDbf ? shxField : 0;
    data += 5;
    size -= 5;
    shpSize = std::min(shpSize, size);
    shxSize = std::min(shxSize, size - shpSize);
    if (!withDbf)
        shxSize = size - shpSize;
    const size_t dbfSize = size - shpSize - shxSize;

    const std::string base = scratchBase();
    writeFile(base + ".shp", data, shpSize);
    writeFile(base + ".shx", data + shpSize, shxSize);
    if (withDbf)
        writeFile(base + ".dbf", data + shpSize + shxSize, dbfSize);
    else
        std::remove((base + ".dbf").c_str());

    const QString shp = QFile::decodeName((base + ".shp").c_str());
    Shape shape;
    if (ruled) {
        ShapefileRules rules;
        rules.root = QFile::decodeName(g_dir);
        rules.maxBytes = 1 << 16;
        ShapefileTrouble trouble;
        if (!shape.importShapefile(shp, zField, rules, &trouble) && !shape.isEmpty())
            std::abort();  // a failed import adds nothing
    } else {
        shape.importShapefile(shp, zField);
    }
    return 0;
}
