// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/pdf_glyph_output.h"

#include <QtGui/private/qfixed_p.h>
#include <QtGui/private/qfontengine_p.h>
#include <QtGui/private/qfontsubset_p.h>
#include <QtGui/private/qpdf_p.h>
#include <QtGui/private/qrawfont_p.h>

#include <QBuffer>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>
#include <cmath>
#include <cstring>

namespace viewer {
namespace {

// The engine's private part and the page stream's device are members Qt keeps to itself; an
// explicit instantiation may name them.
template <typename Tag, typename Tag::type Member>
struct Reach {
    friend typename Tag::type Get(Tag) { return Member; }
};
struct EnginePrivate {
    using type = QScopedPointer<QPaintEnginePrivate> QPaintEngine::*;
    friend type Get(EnginePrivate);
};
template struct Reach<EnginePrivate, &QPaintEngine::d_ptr>;
struct StreamDevice {
    using type = QIODevice* QPdf::ByteStream::*;
    friend type Get(StreamDevice);
};
template struct Reach<StreamDevice, &QPdf::ByteStream::dev>;

// A number as the PDF writer prints it: up to nine digits in all, the fraction's cut off (not
// rounded), and a space after it. Returns the end of the text.
char* PutNumber(char* out, double value) {
    if (std::isnan(value)) {
        *out++ = '0';
        *out++ = ' ';
        return out;
    }
    if (value < 0) {
        *out++ = '-';
        value = -value;
    }
    auto whole = static_cast<unsigned int>(value);
    const double fraction = value - static_cast<double>(whole);
    auto digits = static_cast<int>(fraction * 1000000000);
    if (digits == 1000000000) {
        ++whole;
        digits = 0;
    }
    char reversed[16];
    int n = 0;
    while (whole != 0) {
        reversed[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    }
    int scale = 100000000;
    if (n == 0) {
        *out++ = '0';
    } else {
        while (n != 0) {
            *out++ = reversed[--n];
            scale /= 10;
            digits /= 10;
        }
    }
    if (digits != 0) {
        *out++ = '.';
        while (scale != 0) {
            *out++ = static_cast<char>('0' + (digits / scale) % 10);
            scale /= 10;
        }
    }
    *out++ = ' ';
    return out;
}

// The end of a text item as the writer closes it: its last glyph, the text object, the state.
constexpr char kItemEnd[] = "> Tj\nET\nQ\n";
constexpr char kClose[] = "ET\nQ\n";
constexpr qsizetype kCloseLength = sizeof kClose - 1;

// Places this many units from the page's corner or more are drawn by the painter (no page has
// them; their moves in 64ths stay well inside an int).
constexpr double kLargest = 1e6;

// The room a glyph's operators are given: two numbers of 21 characters at most and
// "Td <XXXX> Tj\n", and a move's whole text room after the first number.
constexpr std::size_t kGlyphBytes = 64;

// A page's contents start with room for a page of samples, and grow in place past it.
constexpr qsizetype kPageReserve = 256 * 1024;

}  // namespace

GlyphRunOutput::GlyphRunOutput(QPainter& painter) : m_painter(painter) {
    QPaintEngine* engine = painter.paintEngine();
    // The layout of the writer's private parts is the one of the Qt this was built against.
    if (engine == nullptr || engine->type() != QPaintEngine::Pdf ||
        std::strcmp(qVersion(), QT_VERSION_STR) != 0)
        return;
    m_engine = static_cast<QPdfEnginePrivate*>((engine->*Get(EnginePrivate{})).data());
}

QBuffer* GlyphRunOutput::PageBuffer() const {
    if (m_engine == nullptr || m_engine->currentPage == nullptr) return nullptr;
    QPdf::ByteStream& stream = *m_engine->currentPage;
    return qobject_cast<QBuffer*>(stream.*Get(StreamDevice{}));
}

int GlyphRunOutput::SubsetIndex(QFontSubset& subset, std::vector<int>& places, quint32 glyph) {
    // As the writer adds a glyph to a font: its place in the list, appended when new. The
    // list only grows, so a place once found stays.
    if (glyph >= places.size()) places.resize(glyph + 1, -1);
    int& place = places[glyph];
    const QList<uint>& list = subset.glyph_indices;
    if (place >= 0 && place < list.size() && list.constData()[place] == glyph) return place;
    qsizetype at = subset.glyph_indices.indexOf(glyph);
    if (at < 0) {
        at = subset.glyph_indices.size();
        subset.glyph_indices.append(glyph);
    }
    place = static_cast<int>(at);
    return place;
}

char* GlyphRunOutput::PutMove(char* out, int sixtyFourths) {
    if (sixtyFourths == 0) {  // along the line, most of them
        out[0] = '0';
        out[1] = ' ';
        return out + 2;
    }
    MoveText& m = m_moves[static_cast<unsigned>(sixtyFourths) % m_moves.size()];
    if (!m.known || m.sixtyFourths != sixtyFourths) {
        m.known = true;
        m.sixtyFourths = sixtyFourths;
        m.length = static_cast<unsigned char>(PutNumber(m.text, sixtyFourths / 64.0) - m.text);
    }
    // The whole text's room is copied (the buffer has it to spare): one fixed move.
    std::memcpy(out, m.text, sizeof m.text);
    return out + m.length;
}

char* GlyphRunOutput::PutGlyph(char* out, int place) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto u = static_cast<unsigned>(place) & 0xFFFFu;
    std::memcpy(out, "Td <", 4);
    out[4] = kHex[(u >> 12) & 15];
    out[5] = kHex[(u >> 8) & 15];
    out[6] = kHex[(u >> 4) & 15];
    out[7] = kHex[u & 15];
    std::memcpy(out + 8, "> Tj\n", 5);
    return out + 13;
}

void GlyphRunOutput::Draw(const QRawFont& font, const QList<quint32>& indexes,
                          const QList<QPointF>& positions, QPointF origin) {
    const qsizetype count = std::min(indexes.size(), positions.size());
    if (count == 0 || !font.isValid()) return;
    QGlyphRun run;
    run.setRawFont(font);
    QFontEngine* engine = QRawFontPrivate::get(font)->fontEngine;
    QBuffer* page = count > 1 ? PageBuffer() : nullptr;
    const bool onPage = std::all_of(positions.begin(), positions.begin() + count, [&](QPointF q) {
        q += origin;
        return std::abs(q.x()) < kLargest && std::abs(q.y()) < kLargest;
    });
    // Fonts the writer draws otherwise (slanted, emboldened or stretched by Qt, not to be
    // embedded) keep its own way.
    if (page == nullptr || !onPage || engine == nullptr || engine->synthesized() != 0 ||
        (engine->fsType & 0x200) != 0 || engine->fsType == 2) {
        run.setGlyphIndexes(indexes.first(count));
        run.setPositions(positions.first(count));
        m_painter.drawGlyphRun(origin, run);
        return;
    }
    const qsizetype before = page->size();
    run.setGlyphIndexes(indexes.first(1));
    run.setPositions(positions.first(1));
    m_painter.drawGlyphRun(origin, run);
    // The painter drew the first glyph as a text item of its own on this page: the rest go
    // before its end. Anything else (nothing drawn, as when clipped out; another font's item)
    // and the rest are drawn as the painter draws them.
    page = PageBuffer();
    QFontSubset* subset = m_engine->fonts.value(engine->faceId(), nullptr);
    const QByteArray& bytes = page != nullptr ? page->buffer() : QByteArray();
    const bool appendable = page != nullptr && subset != nullptr && bytes.size() > before &&
                            page->pos() == bytes.size() && bytes.endsWith(kItemEnd) &&
                            bytes.indexOf("BT\n", before) >= 0;
    if (!appendable) {
        run.setGlyphIndexes(indexes.sliced(1, count - 1));
        run.setPositions(positions.sliced(1, count - 1));
        m_painter.drawGlyphRun(origin, run);
        return;
    }
    // Each glyph's place as the painter and the writer make it, in 64ths of a unit, printed as
    // the move from the glyph before: (x - last) / 64 exactly, so its text goes by the move.
    const auto at = [&](qsizetype i) { return QFixedPoint::fromPointF(origin + positions[i]); };
    std::vector<int>& places = m_places[subset];
    QFixedPoint last = at(0);
    const std::size_t room = static_cast<std::size_t>(count) * kGlyphBytes;
    if (room > m_room) {
        m_bytes = std::make_unique<char[]>(room);
        m_room = room;
    }
    char* out = m_bytes.get();
    for (qsizetype i = 1; i < count; ++i) {
        const QFixedPoint p = at(i);
        out = PutMove(out, p.x.value() - last.x.value());
        out = PutMove(out, last.y.value() - p.y.value());
        out = PutGlyph(out, SubsetIndex(*subset, places, indexes[i]));
        last = p;
    }
    std::memcpy(out, kClose, kCloseLength);
    out += kCloseLength;
    // The item's close is written again after the glyphs.
    page->seek(bytes.size() - kCloseLength);
    if (page->buffer().capacity() < kPageReserve) page->buffer().reserve(kPageReserve);
    page->write(m_bytes.get(), out - m_bytes.get());
}

}  // namespace viewer
