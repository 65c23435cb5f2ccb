#include "iconfont.h"

#include <QFontDatabase>
#include <QLoggingCategory>
#include <QMutex>
#include <QResource>
#include <QThreadPool>
#include <QWaitCondition>

#include <array>
#include <vector>

Q_LOGGING_CATEGORY(lcIconFont, "talvora.screens.icons")

namespace talvora {

namespace {

using V = IconFont::Variant;

// The program's icon code points and the npm fonts' glyphs that draw them.
constexpr std::array kGlyphs{
    IconFont::Glyph{0xE092, "arrow_back", V::Filled, true, 0xE5C4},
    IconFont::Glyph{0xE153, "chat", V::Filled, false, 0xE0B7},
    IconFont::Glyph{0xE1B9, "delete", V::Filled, false, 0xE872},
    IconFont::Glyph{0xE305, "health_and_safety", V::Filled, false, 0xE1D5},
    IconFont::Glyph{0xE79A, "arrow_forward_ios", V::Sharp, true, 0xE5E1},
    IconFont::Glyph{0xEF44, "chat", V::Outlined, false, 0xE0B7},
    IconFont::Glyph{0xF00C6, "public", V::Round, false, 0xE80B},
    IconFont::Glyph{0xF00C9, "push_pin", V::Round, false, 0xF10D},
    IconFont::Glyph{0xF0147, "send", V::Round, true, 0xE163},
    IconFont::Glyph{0xF0164, "settings", V::Round, false, 0xE8B8},
    IconFont::Glyph{0xF016A, "share", V::Round, false, 0xE80D},
    IconFont::Glyph{0xF0250, "translate", V::Round, false, 0xE8E2},
    IconFont::Glyph{0xF026E, "verified", V::Round, false, 0xEF76},
    IconFont::Glyph{0xF085D, "edit_document", V::Filled, false, 0xF88C},
    IconFont::Glyph{0xF24F, "palette", V::Outlined, false, 0xE40A},
    IconFont::Glyph{0xF262, "pause_circle", V::Outlined, false, 0xE1A2},
    IconFont::Glyph{0xF537, "add", V::Round, false, 0xE145},
    IconFont::Glyph{0xF579, "arrow_forward_ios", V::Round, true, 0xE5E1},
    IconFont::Glyph{0xF58F, "attach_money", V::Round, false, 0xE227},
    IconFont::Glyph{0xF631, "chat", V::Round, false, 0xE0B7},
    IconFont::Glyph{0xF636, "check", V::Round, false, 0xE5CA},
    IconFont::Glyph{0xF647, "close", V::Round, false, 0xE5CD},
    // The picture preview's "Save" (an icon the program chose itself, named by its code point in the font).
    IconFont::Glyph{0xE171, "save_alt", V::Round, false, 0xE171},
};

struct FontFile {
    V variant;
    const char *resource;
    const char *family;
};

constexpr std::array kFontFiles{
    FontFile{V::Filled, ":/assets/fonts/material-icons.ttf", "Material Icons"},
    FontFile{V::Outlined, ":/assets/fonts/material-icons-outlined.ttf", "Material Icons Outlined"},
    FontFile{V::Round, ":/assets/fonts/material-icons-round.ttf", "Material Icons Round"},
    FontFile{V::Sharp, ":/assets/fonts/material-icons-sharp.ttf", "Material Icons Sharp"},
};

// The code blocks' font (src/markdown/codefont.h) comes with them: a font added once text has been laid out makes Qt
// drop the font engines in use, which text being laid out may still hold.
constexpr std::array kCodeFontFiles{":/assets/fonts/RobotoMono_400Regular.ttf", ":/assets/fonts/RobotoMono_700Bold.ttf",
                                    ":/assets/fonts/RobotoMono_400Regular_Italic.ttf"};

// The data of a font bundled as a resource. The fonts are bundled as plain, uncompressed font files (see
// assets/CMakeLists.txt), so the data is the resource's bytes where they lie in the program: neither the font
// database nor FreeType (which reads a plain font in place) keeps a copy, and nothing is unpacked.
QByteArray resourceFontData(const char *path)
{
    const QResource resource(QString::fromLatin1(path));
    if (!resource.isValid())
        return {};
    if (resource.compressionAlgorithm() != QResource::NoCompression)
        return resource.uncompressedData();
    return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()));
}

// The data of every bundled font, icon fonts first (in kFontFiles' order), then the code blocks' font.
std::vector<QByteArray> readFontData()
{
    std::vector<QByteArray> fonts;
    for (const FontFile &file : kFontFiles)
        fonts.push_back(resourceFontData(file.resource));
    for (const char *resource : kCodeFontFiles)
        fonts.push_back(resourceFontData(resource));
    return fonts;
}

// The font data, read ahead on a worker thread (prepareFonts) or when the fonts are loaded.
struct FontData {
    QMutex mutex;
    QWaitCondition ready;
    bool started = false;
    bool done = false;
    std::vector<QByteArray> fonts;
};

FontData &fontData()
{
    static FontData data;
    return data;
}

std::vector<QByteArray> takeFontData()
{
    FontData &data = fontData();
    QMutexLocker lock(&data.mutex);
    if (!data.started) {
        data.started = true;
        lock.unlock();
        return readFontData();
    }
    while (!data.done)
        data.ready.wait(&data.mutex);
    return std::move(data.fonts);
}

} // namespace

IconFont::IconFont(QObject *parent)
    : QObject(parent)
{
}

IconFont *IconFont::create(QQmlEngine *, QJSEngine *) { return new IconFont; }

void IconFont::prepareFonts()
{
    FontData &data = fontData();
    QMutexLocker lock(&data.mutex);
    if (data.started)
        return;
    data.started = true;
    QThreadPool::globalInstance()->start([] {
        std::vector<QByteArray> fonts = readFontData();
        FontData &data = fontData();
        QMutexLocker lock(&data.mutex);
        data.fonts = std::move(fonts);
        data.done = true;
        data.ready.wakeAll();
    });
}

bool IconFont::loadFonts()
{
    static const bool loaded = [] {
        const std::vector<QByteArray> fonts = takeFontData();
        bool all = true;
        for (size_t i = 0; i < kFontFiles.size(); ++i) {
            const FontFile &file = kFontFiles[i];
            const int id = QFontDatabase::addApplicationFontFromData(fonts[i]);
            const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            if (!families.contains(QLatin1String(file.family))) {
                qCWarning(lcIconFont).noquote()
                    << "icon font" << file.resource << "did not load as" << file.family << families;
                all = false;
            }
        }
        for (size_t i = 0; i < kCodeFontFiles.size(); ++i) {
            if (QFontDatabase::addApplicationFontFromData(fonts[kFontFiles.size() + i]) < 0)
                qCWarning(lcIconFont).noquote() << "font" << kCodeFontFiles[i] << "did not load";
        }
        return all;
    }();
    return loaded;
}

QString IconFont::familyOf(Variant variant)
{
    for (const FontFile &file : kFontFiles) {
        if (file.variant == variant)
            return QString::fromLatin1(file.family);
    }
    return QString::fromLatin1(kFontFiles.front().family);
}

const IconFont::Glyph *IconFont::find(uint code)
{
    for (const Glyph &glyph : kGlyphs) {
        if (glyph.code == code)
            return &glyph;
    }
    return nullptr;
}

QString IconFont::family(uint code) const
{
    loadFonts();
    const Glyph *g = find(code);
    return familyOf(g ? g->variant : Variant::Filled);
}

QString IconFont::glyph(uint code) const
{
    loadFonts();
    const Glyph *g = find(code);
    if (!g) {
        if (code == 0) // no icon chosen yet
            return {};
        qCWarning(lcIconFont).noquote() << "no icon for the code point" << QString::number(code, 16);
        return {};
    }
    return QString(QChar(g->fontCode));
}

bool IconFont::mirrored(uint code) const
{
    const Glyph *g = find(code);
    return g && g->mirrored;
}

} // namespace talvora
