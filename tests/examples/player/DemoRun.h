#pragma once

// Running the demo player and the ffmpeg tool from the end-to-end tests, and
// comparing what the player showed with ffmpeg's own pictures.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdlib>

namespace DemoRun {

struct PlayerRun {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// The player's exit, or finished == false when it was still running after
// the time-out (it is killed then).
// environment: the player's, when given; the test's own otherwise.
inline PlayerRun runPlayer(const QStringList& args, int timeoutMs = 60000,
                           const QProcessEnvironment& environment = QProcessEnvironment())
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(QStringLiteral(DEMO_PLAYER), args);
    PlayerRun run;
    if (!process.waitForStarted(10000))
        return run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

inline bool runTool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(FFMPEG_TOOL), QStringList{"-v", "error", "-y"} + args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The value of key=NUMBER on the line starting with prefix, or -1e9.
inline double field(const QString& out, const QString& prefix, const QString& key)
{
    for (const QString& line : out.split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        const QRegularExpression re("\\b" + key + "=(-?[0-9.]+)");
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch())
            return m.captured(1).toDouble();
    }
    return -1e9;
}

// Where a picture of size native lands in a widget of size area, fitted
// keeping its aspect ratio and centred.
inline QRect fitted(QSize native, QSize area)
{
    QSize s = native.scaled(area, Qt::KeepAspectRatio);
    QRect r(QPoint(0, 0), s);
    r.moveCenter(QRect(QPoint(0, 0), area).center());
    return r;
}

inline bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// What is wrong in image, a screenshot of the demo's built-in test pattern
// (1280 x 720, fitted into it): seven colour bars over a dark grey band.
// One line per sample off its colour; empty when the picture is right.
inline QString patternMismatches(const QImage& image)
{
    if (image.isNull())
        return QStringLiteral("no picture\n");
    const QRect picture = fitted(QSize(1280, 720), image.size());
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    QString wrong;
    auto check = [&](const char* what, int x, int y, QColor wanted, int tolerance) {
        const QColor got = image.pixelColor(x, y);
        if (!near(got, wanted, tolerance))
            wrong += QString("%1 at %2,%3: %4, not %5\n").arg(what).arg(x).arg(y).arg(got.name(), wanted.name());
    };
    for (int bar = 0; bar < 7; ++bar) {
        const int x = picture.left() + picture.width() * (2 * bar + 1) / 14;
        for (int y : {picture.top() + picture.height() / 6, picture.top() + picture.height() / 2})
            check("bar", x, y, bars[bar], 24);
    }
    // Dark grey below the bars, away from the marker and the text.
    check("band", picture.right() - picture.width() / 20, picture.bottom() - picture.height() / 20, QColor(32, 32, 32),
          16);
    return wrong;
}

// Mean absolute difference per channel between the picture in shot (fitted
// into it) and reference, sampled on a grid.
inline double meanDifference(const QImage& shot, const QImage& reference)
{
    const QRect r = fitted(reference.size(), shot.size());
    double sum = 0;
    int samples = 0;
    for (int gy = 1; gy < 30; ++gy) {
        for (int gx = 1; gx < 40; ++gx) {
            const int rx = reference.width() * gx / 40;
            const int ry = reference.height() * gy / 30;
            const int sx = r.left() + r.width() * gx / 40;
            const int sy = r.top() + r.height() * gy / 30;
            const QColor a = shot.pixelColor(sx, sy);
            const QColor b = reference.pixelColor(rx, ry);
            sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            samples += 3;
        }
    }
    return sum / samples;
}

// Mean absolute difference per channel over every pixel of the picture,
// between shot (the picture fitted into it) and reference, which must have
// the fitted size; -1 when they do not match.
inline double meanDifferenceEveryPixel(const QImage& shot, const QImage& reference)
{
    const QRect r = fitted(reference.size(), shot.size());
    if (r.size() != reference.size())
        return -1;
    // Pixel by pixel: QImage's format conversions of big pictures run on
    // Qt's thread pool, which ThreadSanitizer cannot see into.
    double sum = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb a = shot.pixel(x + r.left(), y + r.top());
            const QRgb b = reference.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    }
    return sum / (3.0 * reference.width() * reference.height());
}

// How much the picture's rows disagree with their neighbours above and below
// (the mean of |2 p(y) - p(y-1) - p(y+1)| / 2 per channel): fields woven
// together from two moments comb every moving edge, so a woven frame scores
// several times what the same frame deinterlaced does, whose rows change
// smoothly.
inline double combing(const QImage& image)
{
    double sum = 0;
    long samples = 0;
    const int channelShifts[] = {16, 8, 0};
    for (int y = 1; y + 1 < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb above = image.pixel(x, y - 1);
            const QRgb here = image.pixel(x, y);
            const QRgb below = image.pixel(x, y + 1);
            for (int shift : channelShifts) {
                const int p = (here >> shift) & 0xff;
                sum += std::abs(2 * p - static_cast<int>((above >> shift) & 0xff) -
                                static_cast<int>((below >> shift) & 0xff)) /
                       2.0;
            }
        }
        samples += 3 * image.width();
    }
    return samples ? sum / samples : 0;
}

// The frames ffmpeg decodes from file (a line of its frame checksums per
// frame), or -1 when it fails.
inline int decodableFrames(const QString& file, const QString& scratch)
{
    if (!runTool({"-i", file, "-map", "0:v:0", "-f", "framemd5", scratch}))
        return -1;
    QFile list(scratch);
    if (!list.open(QIODevice::ReadOnly))
        return -1;
    int frames = 0;
    for (const QByteArray& line : list.readAll().split('\n'))
        frames += !line.isEmpty() && !line.startsWith('#');
    return frames;
}

} // namespace DemoRun
