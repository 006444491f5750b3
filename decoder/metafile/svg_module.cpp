// SPDX-License-Identifier: GPL-2.0-or-later
#include "svg_module.h"

#include <metafile_player/svg_raster.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace player {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the canvas relies on ARGB32 being stored as blue, green, red, alpha");

// QtSvg reports every flaw of a document on stderr ("qt.svg: Invalid path data"); for a
// damaged metafile that is library noise, and the decoder reports failures by exception.
// The filter silences the qt.svg categories only and leaves every other one to the
// filter that was installed before.
QLoggingCategory::CategoryFilter previousFilter = nullptr;

void silenceSvgWarnings(QLoggingCategory* category) {
    if (previousFilter != nullptr) {
        previousFilter(category);
    }
    if (std::strncmp(category->categoryName(), "qt.svg", 6) == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
        category->setEnabled(QtWarningMsg, false);
    }
}

void installSvgWarningFilter() {
    static std::once_flag once;
    std::call_once(once, [] { previousFilter = QLoggingCategory::installFilter(silenceSvgWarnings); });
}

bool isTextElement(QStringView name) {
    return name == u"text" || name == u"tspan" || name == u"textPath" || name == u"tref" ||
           name == u"textArea" || name == u"font" || name == u"font-face";
}

// An <image> may point at any file or URL; only images carried inside the document pass.
bool isEmbeddedImage(const QXmlStreamAttributes& attributes) {
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.name() == u"href") {
            return attribute.value().trimmed().startsWith(u"data:", Qt::CaseInsensitive);
        }
    }
    return false;
}

// Copies the document element by element, leaving out what must not be drawn.
// Returns false when the document is not well-formed XML.
bool filterSvg(std::string_view svg, bool keepText, QByteArray& out) {
    QXmlStreamReader reader(QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())));
    QXmlStreamWriter writer(&out);
    int skipDepth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::StartElement:
            if (skipDepth > 0) {
                ++skipDepth;
            } else if ((!keepText && isTextElement(reader.name())) ||
                       (reader.name() == u"image" && !isEmbeddedImage(reader.attributes()))) {
                skipDepth = 1;
            } else {
                writer.writeStartElement(reader.namespaceUri().toString(), reader.name().toString());
                for (const QXmlStreamNamespaceDeclaration& ns : reader.namespaceDeclarations()) {
                    writer.writeNamespace(ns.namespaceUri().toString(), ns.prefix().toString());
                }
                writer.writeAttributes(reader.attributes());
            }
            break;
        case QXmlStreamReader::EndElement:
            if (skipDepth > 0) {
                --skipDepth;
            } else {
                writer.writeEndElement();
            }
            break;
        case QXmlStreamReader::Characters:
            if (skipDepth == 0) {
                writer.writeCharacters(reader.text().toString());
            }
            break;
        default:
            // DTDs, entity references, comments and processing instructions are dropped.
            break;
        }
    }
    writer.writeEndDocument();
    return !reader.hasError();
}

bool textAvailable() noexcept {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

std::string rasterise(std::string_view svg, const SvgView& view, uint8_t* pixels, int width,
                      int height) noexcept {
    if (width <= 0 || height <= 0 || !(view.width > 0) || !(view.height > 0)) {
        return "empty view";
    }
    try {
        installSvgWarningFilter();
        QByteArray filtered;
        if (!filterSvg(svg, textAvailable(), filtered)) {
            return "player produced malformed svg";
        }
        QSvgRenderer renderer(filtered);
        if (!renderer.isValid()) {
            return "player produced unreadable svg";
        }
        renderer.setViewBox(QRectF(view.x, view.y, view.width, view.height));
        // Format_ARGB32 is stored as blue, green, red, alpha on little-endian machines, which is
        // the picture's own layout, so Qt paints straight into the picture. The background is
        // opaque, so the premultiplied form holds the same bytes.
        QImage canvas(pixels, width, height, static_cast<qsizetype>(width) * 4,
                      QImage::Format_ARGB32_Premultiplied);
        if (canvas.isNull()) {
            return "canvas not available";
        }
        QPainter painter(&canvas);
        renderer.render(&painter, QRectF(0, 0, width, height));
        painter.end();
        return {};
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return "svg rendering failed";
    }
}

// The error buffer's size, given to GCC, lets _FORTIFY_SOURCE check the snprintf into it.
#if __has_cpp_attribute(gnu::access)
[[gnu::access(write_only, 7, 8)]]
#endif
void rasteriseEntry(const char* svg, size_t length, const double view[4], uint8_t* pixels, int width,
                    int height, char* error, size_t errorSize) {
    const std::string reason = rasterise(std::string_view(svg, length),
                                         SvgView{view[0], view[1], view[2], view[3]}, pixels, width, height);
    if (errorSize > 0) {
        std::snprintf(error, errorSize, "%s", reason.c_str());
    }
}

int textAvailableEntry() {
    return textAvailable() ? 1 : 0;
}

// The application object startText made; Qt wants its argc and argv to outlive it.
struct OwnApplication {
    std::string name;
    char platformOption[10] = "-platform";
    char platformName[10] = "offscreen";
    char* argv[4] = {nullptr, platformOption, platformName, nullptr};
    int argc = 3;
    std::unique_ptr<QGuiApplication> application;
};
OwnApplication* ownApplication = nullptr;

int startTextEntry(const char* programName) {
    if (QCoreApplication::instance() != nullptr) {
        return textAvailable() ? 1 : 0;
    }
    try {
        auto own = std::make_unique<OwnApplication>();
        own->name = programName != nullptr ? programName : "minkowski";
        own->argv[0] = own->name.data();
        // Qt's notes about the platform would mix with the program's own messages.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        own->application = std::make_unique<QGuiApplication>(own->argc, own->argv);
        ownApplication = own.release();
    } catch (...) {
        return 0;
    }
    return textAvailable() ? 1 : 0;
}

void stopTextEntry() {
    delete ownApplication;
    ownApplication = nullptr;
}

const MinkowskiSvgModule kModule = {kSvgModuleVersion, rasteriseEntry, textAvailableEntry, startTextEntry,
                                    stopTextEntry};

} // namespace
} // namespace player

extern "C" __attribute__((visibility("default"))) const MinkowskiSvgModule* minkowski_svg_module() {
    return &player::kModule;
}
