// Draws the installer window's pictures into res/: run once after changing the artwork, then
// tools/make-artwork/compress-artwork.py on res/, then commit the pictures they wrote.
#include "glyphs.h"
#include "pictures.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextStream>

namespace {

bool save(const QImage &image, const QString &path, const QByteArray &format)
{
    QImageWriter writer(path, format);
    if (writer.write(image))
        return true;
    QTextStream(stderr) << "make-artwork: cannot write " << path << ": " << writer.errorString() << '\n';
    return false;
}

// An icon of one frame stored as PNG, which Windows reads from Vista on: 256 × 256 as PNG takes
// a few KB where Qt's icon writer stores a 270 KB bitmap, and the program carries the icon twice
// (its Windows icon and its window's).
bool saveIcon(const QImage &image, const QString &path)
{
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    QImageWriter encoder(&pngBuffer, "png");
    if (!encoder.write(image)) {
        QTextStream(stderr) << "make-artwork: cannot encode " << path << ": " << encoder.errorString() << '\n';
        return false;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        QDataStream out(&file);
        out.setByteOrder(QDataStream::LittleEndian);
        const quint16 reserved = 0, type = 1, frames = 1, planes = 1, bitsPerPixel = 32;
        const quint32 headerSize = 6 + 16;
        // 0 stands for 256 in the one-byte width and height.
        out << reserved << type << frames << quint8(image.width() % 256) << quint8(image.height() % 256)
            << quint8(0) << quint8(0) << planes << bitsPerPixel << quint32(png.size()) << headerSize;
        out.writeRawData(png.constData(), png.size());
        if (out.status() == QDataStream::Ok && file.commit())
            return true;
    }
    QTextStream(stderr) << "make-artwork: cannot write " << path << ": " << file.errorString() << '\n';
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: make-artwork <res directory>\n";
        return 2;
    }
    const QDir res(QString::fromLocal8Bit(argv[1]));
    if (!res.mkpath(QStringLiteral("images"))) {
        QTextStream(stderr) << "make-artwork: cannot create " << res.filePath(QStringLiteral("images")) << '\n';
        return 1;
    }
    const auto image = [&res](const QString &name) { return res.filePath(QStringLiteral("images/") + name); };

    bool ok = save(Pictures::welcomeBackground(), image(QStringLiteral("background1.png")), "png")
        && save(Pictures::installingBackground(), image(QStringLiteral("background2.png")), "png")
        && save(Pictures::finishedBackground(), image(QStringLiteral("background3.png")), "png")
        && save(Pictures::unfinishedBackground(), image(QStringLiteral("background3_unfinished.png")), "png")
        && save(Pictures::installingOverlay(), image(QStringLiteral("border.png")), "png")
        && save(Pictures::checkBox(false), image(QStringLiteral("cb_uncheck.png")), "png")
        && save(Pictures::checkBox(true), image(QStringLiteral("cb_checked.png")), "png")
        && save(Pictures::pathField(false), image(QStringLiteral("input_normal.png")), "png")
        && save(Pictures::pathField(true), image(QStringLiteral("input_hover.png")), "png")
        && save(Pictures::browseButton(false), image(QStringLiteral("view_normal.png")), "png")
        && save(Pictures::browseButton(true), image(QStringLiteral("view_hover.png")), "png")
        && save(Pictures::exitDialogIcon(), image(QStringLiteral("exitDialogIco.png")), "png")
        && saveIcon(Pictures::windowIcon(), res.filePath(QStringLiteral("QVarnokInstaller.ico")));
    for (int i = 0; ok && i < Glyphs::count; ++i) {
        const QString number = QString::number(i + 1);
        ok = save(Pictures::carouselSlide(i), image(QStringLiteral("animate%1.png").arg(number)), "png")
            && save(Pictures::carouselIcon(i), image(QStringLiteral("btnIco%1.png").arg(number)), "png");
    }
    return ok ? 0 : 1;
}
