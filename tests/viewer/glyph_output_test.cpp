// SPDX-License-Identifier: GPL-3.0-or-later
// Glyph runs appended to the PDF writer's page make the same document as the painter drawing
// them: every stream, inflated, byte for byte (the page contents and the embedded font
// subsets), over two fonts, pen colours, a transform, clipped and unpainted runs, an origin
// and a second page. Any other painter draws through the painter.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <functional>
#include <string>
#include <vector>

#include "viewer/pdf_glyph_output.h"

namespace {

using Draw = std::function<void(QPainter&, const QRawFont&, const QList<quint32>&,
                                const QList<QPointF>&, QPointF)>;

struct GlyphRow {
    bool bold = false;
    QList<quint32> indexes;
    QList<QPointF> positions;
};

// A row of the font's glyphs for text, from x, y, a little apart, some a fraction of a unit off.
GlyphRow Glyphs(const QRawFont& font, bool bold, const QString& text, double x, double y) {
    GlyphRow run{bold, font.glyphIndexesForString(text), {}};
    for (qsizetype i = 0; i < run.indexes.size(); ++i)
        run.positions.push_back(
            QPointF(x + 21.37 * static_cast<double>(i), y + static_cast<double>(i % 3) * 0.3));
    return run;
}

// Every FlateDecode stream of a PDF, inflated.
std::vector<std::string> Inflated(const QByteArray& pdf) {
    std::vector<std::string> streams;
    for (qsizetype at = pdf.indexOf("stream\n"); at >= 0; at = pdf.indexOf("stream\n", at + 7)) {
        if (at >= 3 && pdf.mid(at - 3, 3) == "end") continue;
        z_stream z{};
        if (inflateInit(&z) != Z_OK) break;
        std::string out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.constData() + at + 7));
        z.avail_in = static_cast<uInt>(pdf.size() - at - 7);
        char chunk[65536];
        int status = Z_OK;
        while (status == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            status = inflate(&z, Z_NO_FLUSH);
            out.append(chunk, sizeof chunk - z.avail_out);
        }
        inflateEnd(&z);
        if (status == Z_STREAM_END) streams.push_back(out);
    }
    return streams;
}

// Two pages of runs in the fonts, each drawn by draw, in the states a report's pages put the
// painter in; the PDF's bytes.
QByteArray Document(const Draw& draw, bool* appends = nullptr) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    QPainter p(&writer);
    QFont regularFont(QStringLiteral("DejaVu Sans"));
    regularFont.setPixelSize(31);
    QFont boldFont = regularFont;
    boldFont.setBold(true);
    const QRawFont regular = QRawFont::fromFont(regularFont);
    const QRawFont bold = QRawFont::fromFont(boldFont);
    EXPECT_TRUE(regular.isValid() && bold.isValid());
    if (appends) *appends = viewer::GlyphRunOutput(p).Appends();
    const auto put = [&](const GlyphRow& run, QPointF origin = {}) {
        draw(p, run.bold ? bold : regular, run.indexes, run.positions, origin);
    };
    const std::vector<GlyphRow> runs = {
        Glyphs(regular, false, QStringLiteral("12345 23/5/7 8:30:0 -12.5 ℃ ▲"), 177.15, 434.6),
        Glyphs(bold, true, QStringLiteral("Sample Time ▼ 99.9"), 200, 480),
        Glyphs(regular, false, QStringLiteral("aaaa bbbb aaaa"), -40.5, 20.25),
        Glyphs(regular, false, QStringLiteral("x"), 300, 300),  // one glyph
    };
    p.setPen(QColor(0xB0, 0x1E, 0x10));
    put(runs[0]);
    p.setPen(Qt::black);
    put(runs[1], QPointF(12.34, -7.5));
    put(runs[2]);
    put(runs[3]);
    // Clipped out, then nothing to paint with, then a transform.
    p.save();
    p.setClipRect(QRectF(2000, 2000, 10, 10));
    put(runs[0]);
    p.restore();
    p.setPen(Qt::NoPen);
    put(runs[1]);
    p.setPen(Qt::blue);
    p.save();
    p.translate(100, 700);
    p.rotate(-90);
    put(runs[2]);
    p.restore();
    writer.newPage();
    put(runs[1]);
    put(runs[0], QPointF(0.015625, 0.5));
    p.end();
    return bytes;
}

TEST(GlyphRunOutput, AppendedRunsMakeTheSameDocumentAsThePainter) {
    bool appends = false;
    const QByteArray appended = Document(
        [output = std::shared_ptr<viewer::GlyphRunOutput>()](
            QPainter& p, const QRawFont& font, const QList<quint32>& indexes,
            const QList<QPointF>& positions, QPointF origin) mutable {
            if (!output) output = std::make_shared<viewer::GlyphRunOutput>(p);
            output->Draw(font, indexes, positions, origin);
        },
        &appends);
    const QByteArray painted =
        Document([](QPainter& p, const QRawFont& font, const QList<quint32>& indexes,
                    const QList<QPointF>& positions, QPointF origin) {
            QGlyphRun run;
            run.setRawFont(font);
            run.setGlyphIndexes(indexes);
            run.setPositions(positions);
            p.drawGlyphRun(origin, run);
        });
    EXPECT_TRUE(appends) << "the PDF writer's runs were not appended: the test compares nothing";
    const std::vector<std::string> a = Inflated(appended);
    const std::vector<std::string> b = Inflated(painted);
    ASSERT_GE(a.size(), 4u);  // two pages and two fonts at least
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "stream " << i;
    // The pages hold the glyphs, one move and one show each.
    std::size_t shows = 0;
    for (const std::string& s : a)
        for (std::size_t at = s.find("> Tj\n"); at != std::string::npos;
             at = s.find("> Tj\n", at + 1))
            ++shows;
    EXPECT_GT(shows, 60u);
}

TEST(GlyphRunOutput, AnyOtherPainterDrawsTheRunItself) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    const QRawFont raw = QRawFont::fromFont(font);
    const GlyphRow run = Glyphs(raw, false, QStringLiteral("23/5/7 8:30:0"), 3, 30);
    QImage ours(320, 40, QImage::Format_ARGB32_Premultiplied);
    QImage theirs = ours;
    ours.fill(Qt::white);
    theirs.fill(Qt::white);
    {
        QPainter p(&ours);
        viewer::GlyphRunOutput output(p);
        EXPECT_FALSE(output.Appends());
        output.Draw(raw, run.indexes, run.positions, QPointF(1, 2));
    }
    {
        QPainter p(&theirs);
        QGlyphRun glyphs;
        glyphs.setRawFont(raw);
        glyphs.setGlyphIndexes(run.indexes);
        glyphs.setPositions(run.positions);
        p.drawGlyphRun(QPointF(1, 2), glyphs);
    }
    EXPECT_EQ(ours, theirs);
    QImage blank = ours;
    blank.fill(Qt::white);
    EXPECT_NE(ours, blank) << "nothing was drawn";
}

}  // namespace
