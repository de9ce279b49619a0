#ifndef WQ_TESTS_GEOMATH_PROJ_PROJREFERENCE_H
#define WQ_TESTS_GEOMATH_PROJ_PROJREFERENCE_H

// Runs the PROJ command-line tools on a list of coordinate pairs and reads
// their answers back, one per input line.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/Angles.h"

namespace ProjReference {

using wqtest::kDeg;

struct Pair {
    double a;
    double b;
};

struct Answer {
    bool ok = false;  // false where the tool rejected the point ("*")
    double a = 0.0;
    double b = 0.0;
};

inline bool haveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

// `cct` wants four columns; `proj` two. Lines the tool marks as rejected come
// back with ok = false. The result is empty when the tool did not run.
inline std::vector<Answer> run(const QString& program, const QStringList& args,
                               const std::vector<Pair>& in)
{
    const bool fourColumns = program == QLatin1String("cct");
    QByteArray input;
    char buf[128];
    for (const Pair& p : in) {
        std::snprintf(buf, sizeof buf, fourColumns ? "%.17g %.17g 0 0\n" : "%.17g %.17g\n", p.a, p.b);
        input += buf;
    }
    QProcess proc;
    proc.start(program, args);
    if (!proc.waitForStarted(10000))
        return {};
    proc.write(input);
    proc.closeWriteChannel();
    if (!proc.waitForFinished(30000))
        return {};
    std::vector<Answer> out;
    const QList<QByteArray> lines = proc.readAllStandardOutput().split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith('('))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        Answer ans;
        if (f.size() >= 2 && !f[0].startsWith('*')) {
            bool okA = false, okB = false;
            ans.a = f[0].toDouble(&okA);
            ans.b = f[1].toDouble(&okB);
            ans.ok = okA && okB;
        }
        out.push_back(ans);
    }
    if (out.size() != in.size())
        return {};
    return out;
}

// proj -f %.12f with the given projection parameters.
inline std::vector<Answer> projForward(const QStringList& params, const std::vector<Pair>& lonLatDeg)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("%.12f")};
    return run(QStringLiteral("proj"), args + params, lonLatDeg);
}

inline std::vector<Answer> projInverse(const QStringList& params, const std::vector<Pair>& xy)
{
    QStringList args{QStringLiteral("-I"), QStringLiteral("-f"), QStringLiteral("%.12f")};
    return run(QStringLiteral("proj"), args + params, xy);
}

// Meridian convergence in degrees that `proj -V` reports at one point.
inline bool projConvergence(const QStringList& params, double lonDeg, double latDeg, double& convDeg)
{
    QProcess proc;
    proc.start(QStringLiteral("proj"), QStringList{QStringLiteral("-V")} + params);
    if (!proc.waitForStarted(10000))
        return false;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.17g %.17g\n", lonDeg, latDeg);
    proc.write(buf);
    proc.closeWriteChannel();
    if (!proc.waitForFinished(30000))
        return false;
    for (const QByteArray& line : proc.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("Convergence"))
            continue;
        const int open = line.lastIndexOf('[');
        const int close = line.lastIndexOf(']');
        if (open < 0 || close <= open)
            return false;
        bool ok = false;
        convDeg = line.mid(open + 1, close - open - 1).trimmed().toDouble(&ok);
        return ok;
    }
    return false;
}

// Difference of two longitudes, folded into [-pi, pi].
inline double lonDiff(double a, double b)
{
    double d = std::fmod(a - b, 2.0 * M_PI);
    if (d > M_PI)
        d -= 2.0 * M_PI;
    if (d < -M_PI)
        d += 2.0 * M_PI;
    return d;
}

} // namespace ProjReference

#endif
