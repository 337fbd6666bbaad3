// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/pdf_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHashSeed>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPolygonF>
#include <QRawFont>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

#include "analysis/clock_check.h"
#include "device/history_layout.h"
#include "platform/replace_file.h"
#include "viewer/chart_paint.h"
#include "viewer/chart_scale.h"
#include "viewer/chart_style.h"
#include "viewer/clock_texts.h"
#include "viewer/column_reduction.h"
#include "viewer/pdf_attachment.h"
#include "viewer/pdf_glyph_output.h"
#include "viewer/report_model.h"
#include "viewer/verdict_model.h"

namespace viewer {
namespace {

constexpr int kResolution = 300;  // dots per inch of the page's coordinates
constexpr double kMm = kResolution / 25.4;
constexpr double kPoint = 72.0 / kResolution;  // one page unit in PDF points
constexpr double kMargin = 15 * kMm;
constexpr double kPageNumberBand = 6 * kMm;  // at the foot of every page

const QColor kRuleColour(0x99, 0x99, 0x99);
const QColor kAboveText(0xB0, 0x1E, 0x10);
const QColor kBelowText(0x1A, 0x5E, 0xA8);

QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString Utf8(const char* s) { return QString::fromUtf8(s); }

// drawText's flags argument from alignment flags.
int Flags(Qt::Alignment a) { return static_cast<int>(a.toInt()); }

// Latin text, ℃, ℉, ▲ and ▼ from DejaVu Sans, Chinese from a CJK font; both embedded by the PDF
// writer. (The CJK font's own ℃ does not survive the PDF writer's embedding.)
const QStringList& ReportFamilies() {
    static const QStringList families = [] {
        QStringList list;
        // A family the database lists is there; another may still be an alias of one (which
        // costs a look-up of the system's font configuration).
        const QStringList installed = QFontDatabase::families();
        for (const char* name :
             {"DejaVu Sans", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC"}) {
            const QString family = QString::fromUtf8(name);
            if (installed.contains(family, Qt::CaseInsensitive) || QFontDatabase::hasFamily(family))
                list << family;
        }
        return list;
    }();
    return families;
}

QFont ReportFont(double points, bool bold = false) {
    QFont font;
    font.setFamilies(ReportFamilies());
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The sample table's texts as glyph runs, each character's glyph and advance looked up once,
// in place of a layout of every cell anew: a record of 32767 samples has some 130,000 cells of
// a dozen characters each. A text with a character the font's first family lacks is laid out
// as any other text (Sheet::Text), as the font's other families would draw it.
class CellFont {
  public:
    CellFont(const QFont& font, QPaintDevice* device)
        : m_font(font), m_raw(QRawFont::fromFont(QFont(font, device))) {
        const QFontMetricsF fm(m_font, device);
        m_ascent = fm.ascent();
        m_height = fm.ascent() + fm.descent();
    }
    const QFont& font() const { return m_font; }

    const QRawFont& raw() const { return m_raw; }

    // The text's glyphs appended to a run's, on a baseline from x = 0, and its width; false
    // (nothing appended) when a character has no glyph of this font.
    // The text is UTF-16 (a QString) or ASCII (a string_view, whose other bytes have no glyph
    // here).
    template <typename Text>
    bool Shape(const Text& text, QList<quint32>& indexes, QList<QPointF>& positions,
               double& width) {
        const qsizetype first = indexes.size();
        double x = 0;
        for (const auto c : text) {
            const Glyph* g = Find(c);
            if (!g) {
                indexes.resize(first);
                positions.resize(first);
                return false;
            }
            indexes.push_back(g->index);
            positions.push_back(QPointF(x, 0));
            x += g->advance;
        }
        width = x;
        return true;
    }
    // The text's width as drawn; -1 when a character has no glyph of this font.
    template <typename Text>
    double Width(const Text& text) {
        double x = 0;
        for (const auto c : text) {
            const Glyph* g = Find(c);
            if (!g) return -1;
            x += g->advance;
        }
        return x;
    }
    // The baseline of a line centred in rect, as a laid-out text puts it.
    double Baseline(const QRectF& rect) const {
        return rect.top() + (rect.height() - m_height) / 2 + m_ascent;
    }

  private:
    struct Glyph {
        quint32 index = 0;
        double advance = 0;
        bool looked = false;
        bool present = false;
    };
    const Glyph* Find(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 ? Find(static_cast<char16_t>(byte)) : nullptr;
    }
    const Glyph* Find(QChar c) { return Find(c.unicode()); }
    const Glyph* Find(char16_t c) {
        Glyph& g = c < m_ascii.size() ? m_ascii[c] : m_other[c];
        if (!g.looked) {
            g.looked = true;
            // A surrogate or a character without a glyph of its own goes the laid-out way.
            const QChar ch(c);
            if (!ch.isSurrogate() && m_raw.supportsCharacter(ch)) {
                const QList<quint32> index = m_raw.glyphIndexesForString(QString(ch));
                if (index.size() == 1 && index.front() != 0) {
                    g.index = index.front();
                    g.advance = m_raw.advancesForGlyphIndexes(index).front().x();
                    g.present = true;
                }
            }
        }
        return g.present ? &g : nullptr;
    }

    QFont m_font;
    QRawFont m_raw;
    double m_ascent = 0;
    double m_height = 0;
    std::array<Glyph, 128> m_ascii{};
    std::unordered_map<char16_t, Glyph> m_other;
};

// A page's cells as one glyph run per font and colour, drawn together once the page's cells
// are placed: the PDF writer's cost goes by the run (its state, font and text object), and a
// page of samples holds hundreds of cells of a few characters each. Each glyph keeps the place
// it has as a cell of its own.
class CellRuns {
  public:
    // The cell's glyphs at x on the baseline y; false when the font lacks one of its characters.
    template <typename Text>
    bool Add(CellFont& font, const QColor& colour, double x, double baseline, Qt::Alignment align,
             double cellWidth, const Text& text) {
        Run& run = RunFor(font, colour);
        const qsizetype first = run.positions.size();
        double width = 0;
        if (!font.Shape(text, run.indexes, run.positions, width)) return false;
        if (align & Qt::AlignRight) x += cellWidth - width;
        if (align & Qt::AlignHCenter) x += (cellWidth - width) / 2;
        QPointF* const positions = run.positions.data();
        for (qsizetype i = first; i < run.positions.size(); ++i)
            positions[i] += QPointF(x, baseline);
        return true;
    }
    // Draws every run, in the order their first cells came, and empties them.
    void Draw(QPainter& p, GlyphRunOutput& output) {
        for (Run& run : m_runs) {
            if (run.indexes.isEmpty()) continue;
            if (p.pen().color() != run.colour) p.setPen(run.colour);
            output.Draw(run.font->raw(), run.indexes, run.positions);
            run.indexes.clear();
            run.positions.clear();
        }
    }

  private:
    struct Run {
        const CellFont* font = nullptr;
        QColor colour;
        QList<quint32> indexes;
        QList<QPointF> positions;
    };
    Run& RunFor(const CellFont& font, const QColor& colour) {
        // Most cells are in the run of the cell before.
        if (m_last < m_runs.size() && m_runs[m_last].font == &font &&
            m_runs[m_last].colour == colour)
            return m_runs[m_last];
        for (m_last = 0; m_last < m_runs.size(); ++m_last)
            if (m_runs[m_last].font == &font && m_runs[m_last].colour == colour)
                return m_runs[m_last];
        m_runs.push_back({&font, colour, {}, {}});
        return m_runs.back();
    }
    std::vector<Run> m_runs;  // a handful: two fonts, three colours
    std::size_t m_last = 0;   // the run a cell went into last
};

// One-line texts that page after page draws alike (a sample page's heading, key and column
// headers, every page's foot), each laid out once and then drawn from its glyph runs where
// QPainter::drawText(rect, flags, text) puts its line: at the left, right or middle of the
// rectangle and at its top, bottom or middle, clipped to it when the line overflows it. Laying
// them out anew on every page cost more than drawing them.
class RepeatedLines {
  public:
    // False, and nothing drawn, for a text or flags drawText treats otherwise (several lines,
    // white space at an end, tabs, flags beyond the alignment's, right to left).
    bool Draw(QPainter& p, GlyphRunOutput& output, const QRectF& rect, int flags,
              const QString& text) {
        constexpr int kAlignment = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter |
                                   Qt::AlignTop | Qt::AlignBottom | Qt::AlignVCenter;
        if ((flags & ~kAlignment) != 0 || p.layoutDirection() == Qt::RightToLeft) return false;
        const Line* line = Find(p.font(), p.layoutDirection(), text);
        if (line == nullptr) return false;
        double x = rect.x();
        double y = rect.y();
        if (flags & Qt::AlignBottom) y += rect.height() - line->height;
        if (flags & Qt::AlignVCenter) y += (rect.height() - line->height) / 2;
        if (flags & Qt::AlignRight) x += rect.width() - line->width;
        if (flags & Qt::AlignHCenter) x += (rect.width() - line->width) / 2;
        const bool clip = !rect.contains(QRectF(x, y, line->width, line->height));
        if (clip) {
            p.save();
            p.setClipRect(rect, Qt::IntersectClip);
        }
        for (const QGlyphRun& run : line->runs)
            output.Draw(run.rawFont(), run.glyphIndexes(), run.positions(), QPointF(x, y));
        if (clip) p.restore();
        return true;
    }

  private:
    struct Line {
        QFont font;
        Qt::LayoutDirection direction;
        QString text;
        double width = 0;
        double height = 0;
        QList<QGlyphRun> runs;  // from the line's top left corner
    };
    const Line* Find(const QFont& font, Qt::LayoutDirection direction, const QString& text) {
        for (const Line& line : m_lines) {
            if (line.text == text && line.font == font && line.direction == direction) return &line;
        }
        if (text.isEmpty() || text.front().isSpace() || text.back().isSpace() ||
            std::any_of(text.begin(), text.end(), [](QChar c) {
                return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar(0x9C) ||
                       c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
            }))
            return nullptr;
        // As drawText lays out a line: in the painter's direction, as wide as it takes.
        QTextLayout layout(text, font);
        QTextOption option(Qt::AlignLeft);
        option.setTextDirection(direction);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        textLine.setLineWidth(0x01000000);
        textLine.setPosition(QPointF(0, 0));
        const bool oneLine = !layout.createLine().isValid();
        layout.endLayout();
        if (!oneLine) return nullptr;
        // A run for each font, in the order of a hash table keyed by the fonts' addresses: put
        // left to right, as drawText draws them, so that a report is the same bytes each time.
        QList<QGlyphRun> runs = layout.glyphRuns();
        const auto left = [](const QGlyphRun& run) {
            const QList<QPointF> positions = run.positions();
            return positions.isEmpty() ? 0.0 : positions.front().x();
        };
        std::stable_sort(runs.begin(), runs.end(),
                         [&](const QGlyphRun& a, const QGlyphRun& b) { return left(a) < left(b); });
        // The line's height unrounded, as drawText aligns it (QTextLine::height rounds up).
        m_lines.push_back({font, direction, text, textLine.naturalTextWidth(),
                           textLine.ascent() + textLine.descent(), runs});
        return &m_lines.back();
    }
    std::deque<Line> m_lines;  // a few dozen; found again by pointer
};

// The painter with the page it is on; every text goes through Text, which can list it with its
// rectangle on the page.
class Sheet {
  public:
    Sheet(QPainter& painter, std::vector<ReportText>* texts)
        : p(painter), glyphs(painter), m_pTexts(texts) {}

    void Text(const QRectF& rect, int flags, const QString& text) {
        p.drawText(rect, flags, text);
        List(rect, text);
    }
    // The same for a text that recurs, page after page.
    void Repeated(const QRectF& rect, int flags, const QString& text) {
        if (!m_repeated.Draw(p, glyphs, rect, flags, text)) p.drawText(rect, flags, text);
        List(rect, text);
    }
    // Wrapped at word boundaries, or anywhere within a word too long for the width.
    void Wrapped(const QRectF& rect, Qt::Alignment align, const QString& text) {
        p.drawText(rect, text, WrapOption(align));
        List(rect, text);
    }
    double WrappedHeight(double width, const QString& text) const {
        return p.boundingRect(QRectF(0, 0, width, 1e6), text, WrapOption(Qt::AlignLeft)).height();
    }
    QFontMetricsF Metrics() const { return QFontMetricsF(p.font(), p.device()); }
    // One line in rect, aligned left, right or centred and centred vertically, as Text draws
    // it, from the cell font's glyphs, gathered into runs (drawn by runs.Draw); a text the font
    // cannot show is drawn at once, laid out.
    void Cell(CellRuns& runs, CellFont& font, const QColor& colour, const QRectF& rect,
              Qt::Alignment align, const QString& text) {
        if (!runs.Add(font, colour, rect.left(), font.Baseline(rect), align, rect.width(), text)) {
            p.setPen(colour);
            p.setFont(font.font());
            Text(rect, Flags(align | Qt::AlignVCenter), text);
            return;
        }
        List(rect, text);
    }
    // The same for a UTF-8 text: an ASCII one is shaped from its bytes.
    void Cell(CellRuns& runs, CellFont& font, const QColor& colour, const QRectF& rect,
              Qt::Alignment align, std::string_view text) {
        if (!runs.Add(font, colour, rect.left(), font.Baseline(rect), align, rect.width(), text)) {
            Cell(runs, font, colour, rect, align,
                 QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
            return;
        }
        // Every byte had a glyph, so the text is ASCII: no character to check a font for.
        if (m_pTexts && !text.empty())
            List(rect, QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }

    QPainter& p;
    GlyphRunOutput glyphs;  // glyph runs into the painter
    int page = 1;
    // Every character beyond ASCII that the pages show, for the check that a font has it.
    std::set<char32_t> shownCharacters;

  private:
    static QTextOption WrapOption(Qt::Alignment align) {
        QTextOption option(align | Qt::AlignTop);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return option;
    }
    void List(const QRectF& rect, const QString& text) {
        // Most texts are ASCII: looked at without a conversion.
        if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7E; })) {
            for (const char32_t c : text.toUcs4())
                if (c > 0x7E) shownCharacters.insert(c);
        }
        if (!m_pTexts || text.isEmpty()) return;
        const QRectF r = p.transform().mapRect(rect);
        m_pTexts->push_back({page, r.left() * kPoint, r.top() * kPoint, r.right() * kPoint,
                             r.bottom() * kPoint, text.toStdString()});
    }
    std::vector<ReportText>* m_pTexts;
    RepeatedLines m_repeated;
};

// Where a section is drawn: its left edge and width, and the y it starts at.
struct Frame {
    double x = 0;
    double width = 0;
    double y = 0;
};

// A heading with a rule below it, and optionally a smaller text at its right end; moves f.y
// below it.
// The height a heading takes: its line and the room below it.
double HeadingHeight(Sheet& s) {
    s.p.save();
    s.p.setFont(ReportFont(11, true));
    const double h = s.Metrics().lineSpacing() * 1.3;
    s.p.restore();
    return h + 2 * kMm;
}

void DrawHeading(Sheet& s, Frame& f, const char* text, const QString& right = {}) {
    s.p.save();
    s.p.setFont(ReportFont(11, true));
    const double h = s.Metrics().lineSpacing() * 1.3;
    const QString heading = Utf8(text);
    const double headingWidth = s.Metrics().horizontalAdvance(heading) + 1 * kMm;
    s.Repeated(QRectF(f.x, f.y, headingWidth, h), Flags(Qt::AlignLeft | Qt::AlignBottom), heading);
    if (!right.isEmpty()) {
        s.p.setFont(ReportFont(8.5));
        s.Repeated(QRectF(f.x + headingWidth, f.y, f.width - headingWidth, h),
                   Flags(Qt::AlignRight | Qt::AlignBottom), right);
    }
    s.p.setPen(QPen(kRuleColour, 0.3 * kMm));
    s.p.drawLine(QPointF(f.x, f.y + h + 0.5 * kMm), QPointF(f.x + f.width, f.y + h + 0.5 * kMm));
    s.p.restore();
    f.y += h + 2 * kMm;
}

// Label/value rows: the labels as wide as the longest (up to 45% of the width), the values
// wrapped in the rest. Moves f.y below them.
void DrawRows(Sheet& s, Frame& f, const std::vector<Row>& rows) {
    const QFontMetricsF fm = s.Metrics();
    const double line = fm.lineSpacing() * 1.25;
    const double gap = 3 * kMm;
    double labelWidth = 0;
    for (const Row& r : rows)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(Utf8(r.label)));
    labelWidth = std::min(labelWidth + 1, f.width * 0.45);
    const double valueWidth = f.width - labelWidth - gap;
    for (const Row& r : rows) {
        const QString label = Utf8(r.label);
        const QString value = Utf8(r.value);
        const double extra = line - fm.lineSpacing();
        const double h =
            std::max(s.WrappedHeight(labelWidth, label), s.WrappedHeight(valueWidth, value)) +
            extra;
        s.Wrapped(QRectF(f.x, f.y + extra / 2, labelWidth, h - extra), Qt::AlignLeft, label);
        s.Wrapped(QRectF(f.x + labelWidth + gap, f.y + extra / 2, valueWidth, h - extra),
                  Qt::AlignLeft, value);
        f.y += h;
    }
}

// Column widths for texts whose natural widths (the longest text of each column) and least
// widths (the longest word) are given: the natural widths with the rest of the width shared out
// when they fit; otherwise the widest columns narrow to a common cap (never below their least
// width) and their texts wrap.
std::vector<double> FitColumns(const std::vector<double>& natural, const std::vector<double>& least,
                               double width) {
    const double sum = std::accumulate(natural.begin(), natural.end(), 0.0);
    std::vector<double> widths = natural;
    if (sum <= width) {
        for (double& w : widths) w += (width - sum) * w / sum;
        return widths;
    }
    const auto capped = [&](double cap) {
        double total = 0;
        for (std::size_t i = 0; i < natural.size(); ++i)
            total += std::max(least[i], std::min(natural[i], cap));
        return total;
    };
    double lo = 0;
    double hi = *std::max_element(natural.begin(), natural.end());
    for (int k = 0; k < 50; ++k) {
        const double mid = (lo + hi) / 2;
        (capped(mid) <= width ? lo : hi) = mid;
    }
    for (std::size_t i = 0; i < widths.size(); ++i)
        widths[i] = std::max(least[i], std::min(natural[i], lo));
    // Even the longest words do not fit: every column shrinks alike and words break.
    const double total = std::accumulate(widths.begin(), widths.end(), 0.0);
    if (total > width) {
        for (double& w : widths) w *= width / total;
    }
    return widths;
}

double LongestWord(const QFontMetricsF& fm, const QString& text) {
    double longest = 0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest = std::max(longest, fm.horizontalAdvance(word));
    return longest;
}

// A table with a bold header row, its columns sized to their texts (wrapped where they do not
// fit the width). Moves f.y below it.
void DrawTable(Sheet& s, Frame& f, const std::vector<QString>& header,
               const std::vector<std::vector<QString>>& rows) {
    const double pad = 2 * kMm;  // between columns
    QFont bold = s.p.font();
    bold.setBold(true);
    const QFontMetricsF fm = s.Metrics();
    const QFontMetricsF boldMetrics(bold, s.p.device());
    std::vector<double> natural(header.size(), 0.0);
    std::vector<double> least(header.size(), 0.0);
    const auto measure = [&](const std::vector<QString>& cells, const QFontMetricsF& m) {
        for (std::size_t i = 0; i < cells.size() && i < header.size(); ++i) {
            natural[i] = std::max(natural[i], m.horizontalAdvance(cells[i]) + pad + 1);
            least[i] = std::max(least[i], LongestWord(m, cells[i]) + pad + 1);
        }
    };
    measure(header, boldMetrics);
    for (const auto& r : rows) measure(r, fm);
    const std::vector<double> widths = FitColumns(natural, least, f.width);
    const double extra = fm.lineSpacing() * 0.25;
    const auto drawRow = [&](const std::vector<QString>& cells) {
        double h = 0;
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i)
            h = std::max(h, s.WrappedHeight(widths[i] - pad, cells[i]));
        double cx = f.x;
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            s.Wrapped(QRectF(cx, f.y + extra / 2, widths[i] - pad, h), Qt::AlignLeft, cells[i]);
            cx += widths[i];
        }
        f.y += h + extra;
    };
    s.p.save();
    s.p.setFont(bold);
    drawRow(header);
    s.p.restore();
    for (const auto& r : rows) drawRow(r);
}

void DrawPageNumber(Sheet& s, const QRectF& page, int total) {
    s.p.save();
    s.p.setFont(ReportFont(8));
    const QString text = QString::number(s.page) + QStringLiteral(" / ") + QString::number(total);
    const double w = s.Metrics().horizontalAdvance(text) + 1 * kMm;
    s.Text(QRectF(page.center().x() - w / 2, page.bottom() - kPageNumberBand, w, kPageNumberBand),
           Flags(Qt::AlignHCenter | Qt::AlignBottom), text);
    s.p.restore();
}

// The record's digest and archive id, in small grey type at the top of the page number's band
// (below everything the page draws above the band).
void DrawProofFooter(Sheet& s, const QRectF& page, const ProofTexts& proof) {
    s.p.save();
    // A spacing of its own keeps the digest's letters apart: no "ff" ligature in the text a
    // reader copies.
    QFont font = ReportFont(6);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.05);
    s.p.setFont(font);
    s.p.setPen(QColor(0x55, 0x55, 0x55));
    const double h = s.Metrics().lineSpacing();
    s.Repeated(QRectF(page.left(), page.bottom() - kPageNumberBand, page.width(), h),
               Flags(Qt::AlignLeft | Qt::AlignTop), Utf8(proof.footer));
    s.p.restore();
}

// Page 1's signatures, under the limits: each one's meaning, who signed these bytes, when (UTC
// and the logger's zone) and the key's fingerprint; or that there are none. Moves f.y below them.
void DrawSignatures(Sheet& s, Frame& f, const ProofTexts& proof) {
    DrawHeading(s, f, proof.heading.c_str());
    if (proof.rows.empty()) {
        DrawRows(s, f, {{proof.none, {}}});
        return;
    }
    std::vector<Row> rows;
    for (const SignatureLine& r : proof.rows) rows.push_back({r.meaning, r.text});
    s.p.save();
    QFont font = ReportFont(8);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.05);  // no ligature in a fingerprint
    s.p.setFont(font);
    DrawRows(s, f, rows);
    s.p.restore();
}

// ---- The sample table -------------------------------------------------------------------

// Columns of a group: number, time, temperature and its mark, humidity and its mark.
enum SampleColumn { kNumber, kTime, kTemp, kTempMark, kHum, kHumMark, kSampleColumns };

struct SampleTable {
    std::vector<SampleCells> cells;  // every sample
    bool humidity = false;
    double widths[kSampleColumns] = {};
    double groupWidth = 0;
    double groupGap = 0;
    double rowHeight = 0;
    double headerHeight = 0;
    double top = 0;  // of the header, below the page's heading and legend
    int groupsPerPage = 1;
    int rowsPerPage = 1;
    int pages = 0;
};

QString MarkText(const LimitMarks& m) {
    return QString::fromUtf8(m.above ? "▲" : "") + QString::fromUtf8(m.below ? "▼" : "");
}

// The table's header cells: name and unit, on two lines.
struct SampleHeader {
    QString name;
    QString unit;
};
std::vector<SampleHeader> SampleHeaders(const Texts& x, const std::string& unit) {
    return {{Utf8(x.sample), {}},
            {Utf8(x.time), {}},
            {Utf8(x.sampleTemperature), Utf8(unit)},
            {Utf8(x.sampleHumidity), QStringLiteral("%RH")}};
}

void SetTableFont(QPainter& p, bool bold = false) { p.setFont(ReportFont(7.5, bold)); }

// The table's two fonts on the report's pages.
struct TableFonts {
    explicit TableFonts(QPaintDevice* device)
        : regular(ReportFont(7.5), device), bold(ReportFont(7.5, true), device) {}
    CellFont regular;
    CellFont bold;
};

// A text's width in a cell font, or as laid out where the font lacks one of its characters.
double CellWidth(CellFont& font, const QFontMetricsF& fm, const QString& text) {
    const double width = font.Width(text);
    return width >= 0 ? width : fm.horizontalAdvance(text);
}
double CellWidth(CellFont& font, const QFontMetricsF& fm, const std::string& text) {
    const double width = font.Width(std::string_view(text));
    return width >= 0 ? width : fm.horizontalAdvance(Utf8(text));
}

// Every sample's cells, and the columns sized to the widest of them (values out of the limits
// are bold) and to the headers of both languages, so that a page holds as many samples in
// English as in Chinese.
SampleTable LayoutSampleTable(QPainter& p, TableFonts& fonts, const QRectF& page, double top,
                              const ChartRecord& r) {
    SampleTable t;
    t.humidity = !r.humidity.empty() && r.analysis->humidity;
    const std::size_t n = r.temperature.size();
    t.cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i) t.cells.push_back(SampleRow(*r.record, *r.analysis, i));
    SetTableFont(p);
    const QFontMetricsF fm(p.font(), p.device());
    SetTableFont(p, true);
    const QFontMetricsF bold(p.font(), p.device());
    SetTableFont(p);
    const double pad = 1.2 * kMm;
    double widest[kSampleColumns] = {};
    const auto regularWidth = [&](const std::string& text) {
        return CellWidth(fonts.regular, fm, text);
    };
    const auto boldWidth = [&](const auto& text) { return CellWidth(fonts.bold, bold, text); };
    for (const SampleCells& c : t.cells) {
        widest[kNumber] = std::max(widest[kNumber], regularWidth(c.number));
        widest[kTime] = std::max(widest[kTime], regularWidth(c.time));
        widest[kTemp] = std::max(widest[kTemp], boldWidth(c.temperature));
        widest[kTempMark] = std::max(widest[kTempMark], boldWidth(MarkText(c.temperatureMarks)));
        if (t.humidity) {
            widest[kHum] = std::max(widest[kHum], boldWidth(c.humidity));
            widest[kHumMark] = std::max(widest[kHumMark], boldWidth(MarkText(c.humidityMarks)));
        }
    }
    // A mark column as wide as one mark at least, so that the layout does not hang on whether a
    // page has any.
    const double mark = bold.horizontalAdvance(QString::fromUtf8("▲"));
    widest[kTempMark] = std::max(widest[kTempMark], mark);
    if (t.humidity) widest[kHumMark] = std::max(widest[kHumMark], mark);
    // Headers: a name over its column (a value's name over the value and its mark).
    const std::string unit = r.analysis->fahrenheit ? "℉" : "℃";
    for (const device::Language language : {device::Language::Chinese, device::Language::English}) {
        const std::vector<SampleHeader> headers = SampleHeaders(TextsFor(language), unit);
        const auto need = [&](int column, const SampleHeader& h, double markWidth) {
            const double w =
                std::max(bold.horizontalAdvance(h.name), bold.horizontalAdvance(h.unit));
            widest[column] = std::max(widest[column], w - markWidth);
        };
        need(kNumber, headers[0], 0);
        need(kTime, headers[1], 0);
        need(kTemp, headers[2], widest[kTempMark] + pad / 3);
        if (t.humidity) need(kHum, headers[3], widest[kHumMark] + pad / 3);
    }
    for (int k = 0; k < kSampleColumns; ++k) {
        if (widest[k] <= 0) continue;
        const bool isMark = k == kTempMark || k == kHumMark;
        t.widths[k] = widest[k] + (isMark ? pad / 3 : pad);
    }
    t.groupGap = 3.2 * kMm;
    t.groupWidth = std::accumulate(std::begin(t.widths), std::end(t.widths), 0.0);
    t.groupsPerPage =
        std::max(1, static_cast<int>((page.width() + t.groupGap) / (t.groupWidth + t.groupGap)));
    t.rowHeight = fm.lineSpacing();
    t.headerHeight = bold.lineSpacing() * 2 + 0.8 * kMm;
    t.top = top;
    const double bottom = page.bottom() - kPageNumberBand - 1 * kMm;
    t.rowsPerPage = std::max(1, static_cast<int>((bottom - t.top - t.headerHeight) / t.rowHeight));
    const std::size_t perPage = static_cast<std::size_t>(t.rowsPerPage * t.groupsPerPage);
    t.pages = static_cast<int>((n + perPage - 1) / perPage);
    return t;
}

// "序列号 20230001　开始时间 23/5/7 8:30:0": which logger and which record a page lists.
QString RecordLine(const ReportModel& m, const Texts& x) {
    const QString space =
        m.language == device::Language::English ? QStringLiteral("   ") : QString::fromUtf8("　");
    return Utf8(x.serial) + " " + Utf8(m.logger.front().value) + space + Utf8(x.start) + " " +
           Utf8(m.record.front().value);
}

// The page's heading (what and whose), the key to the marks, and the table.
void DrawSamplePage(Sheet& s, TableFonts& fonts, const QRectF& page, const SampleTable& t,
                    std::size_t firstSample, const ReportModel& m, const Texts& x) {
    Frame f{page.left(), page.width(), page.top()};
    DrawHeading(s, f, x.samplesHeading, RecordLine(m, x));
    // Key: what the marks and the coloured, bold values mean.
    SetTableFont(s.p, true);
    const QFontMetricsF bold = s.Metrics();
    const bool english = m.language == device::Language::English;
    const QString above =
        QString::fromUtf8("▲ ") + Utf8(x.above) + (english ? " " : "") + Utf8(x.highLimit);
    const QString below =
        QString::fromUtf8("▼ ") + Utf8(x.below) + (english ? " " : "") + Utf8(x.lowLimit);
    double kx = f.x;
    for (const auto& [text, colour] :
         {std::pair{above, kAboveText}, std::pair{below, kBelowText}}) {
        const double w = bold.horizontalAdvance(text) + 1;
        s.p.setPen(colour);
        s.Repeated(QRectF(kx, f.y, w, bold.lineSpacing()), Flags(Qt::AlignLeft | Qt::AlignVCenter),
                   text);
        kx += w + 5 * kMm;
    }
    s.p.setPen(Qt::black);

    const std::vector<SampleHeader> headers = SampleHeaders(x, m.unit);
    const std::size_t n = t.cells.size();
    const Qt::Alignment align[kSampleColumns] = {Qt::AlignRight, Qt::AlignLeft,  Qt::AlignRight,
                                                 Qt::AlignLeft,  Qt::AlignRight, Qt::AlignLeft};
    const double pad = 1.2 * kMm;
    CellRuns runs;
    for (int g = 0; g < t.groupsPerPage; ++g) {
        const std::size_t from =
            firstSample + static_cast<std::size_t>(g) * static_cast<std::size_t>(t.rowsPerPage);
        if (from >= n) break;
        const std::size_t to = std::min(n, from + static_cast<std::size_t>(t.rowsPerPage));
        const double gx = page.left() + g * (t.groupWidth + t.groupGap);
        double left[kSampleColumns];
        double x0 = gx;
        for (int k = 0; k < kSampleColumns; ++k) {
            left[k] = x0;
            x0 += t.widths[k];
        }
        // Header: names on the first line, units on the second; a value's over it and its mark.
        SetTableFont(s.p, true);
        const double lh = s.Metrics().lineSpacing();
        const auto header = [&](int column, int span, const SampleHeader& h, Qt::Alignment a) {
            double w = 0;
            for (int k = column; k < column + span; ++k) w += t.widths[k];
            const QRectF cell(left[column] + pad, t.top, w - pad, lh);
            s.Repeated(cell, Flags(a | Qt::AlignVCenter), h.name);
            if (!h.unit.isEmpty())
                s.Repeated(cell.translated(0, lh), Flags(a | Qt::AlignVCenter), h.unit);
        };
        header(kNumber, 1, headers[0], Qt::AlignRight);
        header(kTime, 1, headers[1], Qt::AlignLeft);
        header(kTemp, 2, headers[2], Qt::AlignHCenter);
        if (t.humidity) header(kHum, 2, headers[3], Qt::AlignHCenter);
        s.p.save();
        s.p.setPen(QPen(kRuleColour, 0.15 * kMm));
        const double ruleY = t.top + t.headerHeight - 0.4 * kMm;
        s.p.drawLine(QPointF(gx, ruleY), QPointF(gx + t.groupWidth, ruleY));
        s.p.restore();

        // One row per sample, each cell in its own rectangle.
        for (std::size_t i = from; i < to; ++i) {
            const SampleCells& c = t.cells[i];
            const double y = t.top + t.headerHeight + static_cast<double>(i - from) * t.rowHeight;
            const auto cell = [&](int column, const auto& text, const LimitMarks& marks) {
                const bool isMark = column == kTempMark || column == kHumMark;
                const double inset = isMark ? pad / 3 : pad;
                const QColor colour = marks.above   ? kAboveText
                                      : marks.below ? kBelowText
                                                    : QColor(Qt::black);
                s.Cell(runs, marks.any() ? fonts.bold : fonts.regular, colour,
                       QRectF(left[column] + inset, y, t.widths[column] - inset, t.rowHeight),
                       align[column], text);
            };
            cell(kNumber, std::string_view(c.number), {});
            cell(kTime, std::string_view(c.time), {});
            cell(kTemp, std::string_view(c.temperature), c.temperatureMarks);
            if (c.temperatureMarks.any())
                cell(kTempMark, MarkText(c.temperatureMarks), c.temperatureMarks);
            if (t.humidity) {
                cell(kHum, std::string_view(c.humidity), c.humidityMarks);
                if (c.humidityMarks.any())
                    cell(kHumMark, MarkText(c.humidityMarks), c.humidityMarks);
            }
        }
        s.p.setPen(Qt::black);
    }
    runs.Draw(s.p, s.glyphs);
    s.p.setPen(Qt::black);
}

// ---- Page 1 -------------------------------------------------------------------------------

// The verdict's excursions listed on page 1; the rest follow on pages of their own.
constexpr std::size_t kVerdictRowsOnPage1 = 3;

// The logger's clock against the PC's at the download, the zone the times are on, and every
// flag of the clock check in the warning colour.
void DrawClock(Sheet& s, Frame& f, const device::DownloadedRecord& record,
               device::Language language) {
    const analysis::ClockCheck check = analysis::CheckClock(record);
    DrawHeading(s, f, ClockHeading(language));
    s.p.save();
    s.p.setFont(ReportFont(9));
    const auto line = [&s, &f](const std::string& text) {
        const QString q = Utf8(text);
        const double h = s.WrappedHeight(f.width, q);
        s.Wrapped(QRectF(f.x, f.y, f.width, h), Qt::AlignLeft, q);
        f.y += h + 0.8 * kMm;
    };
    line(ClockDriftText(check, language));
    line(ClockZoneText(record.clockReading, language));
    s.p.setFont(ReportFont(9, true));
    s.p.setPen(kAboveText);
    for (const std::string& flag : ClockFlagTexts(check, language)) line(flag);
    s.p.restore();
}

// The logger and the record on the left, the limits, the share inside them and the clock on the
// right (which is the shorter side), the signatures under the side that ends higher.
void DrawIdentity(Sheet& s, Frame& f, const ReportModel& m, const Texts& x,
                  const device::DownloadedRecord& record, const ProofTexts& proof) {
    const double half = f.width / 2 - 3 * kMm;
    Frame left{f.x, half, f.y};
    Frame right{f.x + f.width / 2 + 3 * kMm, half, f.y};
    s.p.setFont(ReportFont(9));
    DrawHeading(s, left, x.loggerHeading);
    DrawRows(s, left, m.logger);
    left.y += 2 * kMm;
    DrawHeading(s, left, x.recordHeading);
    DrawRows(s, left, m.record);
    DrawHeading(s, right, x.limitsHeading);
    DrawRows(s, right, m.limits);
    right.y += 2 * kMm;
    DrawHeading(s, right, x.inside);
    DrawRows(s, right, m.inside);
    right.y += 2 * kMm;
    DrawClock(s, right, record, m.language);
    // The signatures go under whichever side ends higher, so that page 1 keeps room for the graph.
    Frame& shorter = left.y <= right.y ? left : right;
    shorter.y += 2 * kMm;
    DrawSignatures(s, shorter, proof);
    f.y = std::max(left.y, right.y) + 2 * kMm;
}

void DrawStatistics(Sheet& s, Frame& f, const ReportModel& m, const Texts& x) {
    DrawHeading(s, f, x.statisticsHeading);
    s.p.setFont(ReportFont(9));
    std::vector<std::vector<QString>> rows;
    for (const StatisticRow& r : m.statistics) {
        rows.push_back({Utf8(r.label), Utf8(r.logger),
                        Utf8(r.computed) + (r.differs ? "  " + Utf8(x.differs) : QString()),
                        Utf8(r.firstReached)});
    }
    DrawTable(s, f, {Utf8(x.figure), Utf8(x.byLogger), Utf8(x.computed), Utf8(x.firstReached)},
              rows);
    if (m.anyDifference) {
        const QString note = Utf8(x.differsNote);
        const double h = s.WrappedHeight(f.width, note);
        s.Wrapped(QRectF(f.x, f.y + 1 * kMm, f.width, h), Qt::AlignLeft, note);
        f.y += h + 1 * kMm;
    }
    f.y += 2 * kMm;
}

void DrawExcursions(Sheet& s, Frame& f, const ReportModel& m, const Texts& x) {
    DrawHeading(s, f, x.excursionsHeading);
    s.p.setFont(ReportFont(9));
    std::vector<std::vector<QString>> rows;
    for (const ExcursionRow& e : m.excursions)
        rows.push_back(
            {Utf8(e.label), Utf8(e.count), Utf8(e.total), Utf8(e.longest), Utf8(e.first)});
    DrawTable(
        s, f,
        {QString(), Utf8(x.count), Utf8(x.totalDuration), Utf8(x.longest), Utf8(x.firstStart)},
        rows);
    f.y += 2 * kMm;
}

// The excursions the profile's rules count, rows [first, first + count), under a heading that
// says how many there are in all. Moves f.y below them.
// prefix: what the heading's right end says before the count (the logger and the record, on
// pages of their own).
void DrawVerdictExcursions(Sheet& s, Frame& f, const VerdictModel& v, const VerdictTexts& x,
                           std::size_t first, std::size_t count, const QString& prefix = {}) {
    const QString range = v.excursions.empty()
                              ? Utf8(x.noExcursions)
                              : QString::number(first + 1) + "-" +
                                    QString::number(std::min(first + count, v.excursions.size())) +
                                    " / " + QString::number(v.excursions.size());
    DrawHeading(s, f, x.excursionsHeading, prefix.isEmpty() ? range : prefix + "   " + range);
    s.p.setFont(ReportFont(8.5));
    std::vector<std::vector<QString>> rows;
    for (std::size_t i = first; i < v.excursions.size() && i < first + count; ++i) {
        const VerdictExcursionRow& e = v.excursions[i];
        rows.push_back(
            {Utf8(e.rule), Utf8(e.direction), Utf8(e.start), Utf8(e.end), Utf8(e.duration)});
    }
    if (!rows.empty()) {
        DrawTable(s, f,
                  {Utf8(x.rule), Utf8(x.direction), Utf8(x.start), Utf8(x.end), Utf8(x.duration)},
                  rows);
    }
    f.y += 2 * kMm;
}

// The verdict under the record's profile: a banner, the rules with what each allows and
// counted, then the first of the excursions they count (the rest on pages after page 1).
void DrawVerdict(Sheet& s, Frame& f, const VerdictModel& v, const VerdictTexts& x,
                 std::size_t first, std::size_t count) {
    DrawHeading(s, f, x.heading, Utf8(x.profileList) + " " + Utf8(v.profile));
    s.p.save();
    s.p.setFont(ReportFont(13, true));
    const double bannerHeight = s.Metrics().lineSpacing() * 1.4;
    const QRectF banner(f.x, f.y, f.width, bannerHeight);
    s.p.fillRect(banner, v.alarm ? QColor(0xFD, 0xE2, 0xE1) : QColor(0xDF, 0xF2, 0xE1));
    s.p.setPen(v.alarm ? QColor(0xA0, 0x10, 0x10) : QColor(0x1B, 0x6E, 0x2A));
    QString text = Utf8(v.banner);
    if (!v.firstAlarm.empty()) text += "   " + Utf8(x.firstAlarm) + " " + Utf8(v.firstAlarm);
    s.Text(banner.adjusted(2 * kMm, 0, -2 * kMm, 0), Flags(Qt::AlignLeft | Qt::AlignVCenter), text);
    s.p.restore();
    f.y += bannerHeight + 2 * kMm;
    s.p.setFont(ReportFont(8.5));
    std::vector<std::vector<QString>> rules;
    for (const VerdictRuleRow& r : v.rules)
        rules.push_back({Utf8(r.rule), Utf8(r.zone), Utf8(r.allowed), Utf8(r.counted),
                         Utf8(r.status), Utf8(r.firstAlarm)});
    DrawTable(s, f,
              {Utf8(x.rule), Utf8(x.zone), Utf8(x.allowed), Utf8(x.counted), Utf8(x.status),
               Utf8(x.firstAlarm)},
              rules);
    f.y += 2 * kMm;
    DrawVerdictExcursions(s, f, v, x, first, count);
}

void PaintGraphOn(Sheet& s, const QRectF& area, const ChartRecord& r, device::Language language);

// The graph in the rest of the page above the page number.
// The least height a graph is drawn in, below its heading.
constexpr double kLeastGraphHeight = 30 * kMm;

// Whether a graph section started at f.y still has its least height above the page number.
bool GraphFits(Sheet& s, const Frame& f, const QRectF& page) {
    const double bottom = page.bottom() - kPageNumberBand - 2 * kMm;
    return bottom - (f.y + HeadingHeight(s)) > kLeastGraphHeight;
}

void DrawGraphSection(Sheet& s, Frame& f, const QRectF& page, const ChartRecord& r,
                      device::Language language, const Texts& x) {
    DrawHeading(s, f, x.graphHeading);
    const double bottom = page.bottom() - kPageNumberBand - 2 * kMm;
    if (bottom - f.y > kLeastGraphHeight)
        PaintGraphOn(s, QRectF(f.x, f.y, f.width, bottom - f.y), r, language);
    f.y = bottom;
}

// ---- The graph ------------------------------------------------------------------------------

void PaintGraphOn(Sheet& s, const QRectF& area, const ChartRecord& r, device::Language language) {
    using namespace chart_style;
    QPainter& p = s.p;
    const Texts& x = TextsFor(language);
    p.save();
    p.setFont(ReportFont(7));
    const QFontMetricsF fm = s.Metrics();
    const double lh = fm.lineSpacing();
    if (!r.analysis || r.temperature.empty()) {
        // No axes without samples: the plain fact.
        const QString text = Utf8(x.noSamples);
        p.setFont(ReportFont(9));
        const double h = s.WrappedHeight(area.width(), text);
        s.Wrapped(QRectF(area.left(), area.top(), area.width(), h), Qt::AlignLeft, text);
        p.restore();
        return;
    }
    const analysis::RecordAnalysis& a = *r.analysis;
    const bool humidity = !r.humidity.empty() && a.humidity;

    // The legend below the plot, in as many rows as it needs.
    const std::vector<LegendItem> items = LegendItems(r, language);
    const LegendLayout legend = LayOutLegend(items, fm, area.width(), 5 * kMm);
    const double legendHeight = legend.height;

    const ValueScale ts = [&] {
        const auto [lo, hi] =
            ValueRange(r.temperature, a.temperature.highTenths, a.temperature.lowTenths);
        return ValueScaleFor(lo, hi, 8);
    }();
    ValueScale hs;
    if (humidity) {
        const auto [lo, hi] = ValueRange(r.humidity, a.humidity->highTenths, a.humidity->lowTenths);
        hs = ValueScaleFor(std::max(lo, -5.0), std::min(hi, 105.0), 8);
    }
    const auto valueText = [](double v, int decimals) { return Utf8(FixedText(v, decimals)); };
    double valueWidth = 0;
    for (double v : {ts.low, ts.high})
        valueWidth = std::max(valueWidth, fm.horizontalAdvance(valueText(v, ts.decimals)));
    double humWidth = 0;
    if (humidity) {
        for (double v : {hs.low, hs.high})
            humWidth = std::max(humWidth, fm.horizontalAdvance(valueText(v, hs.decimals)));
    }
    const double left = lh * 1.4 + valueWidth + 1.5 * kMm;
    const double right = humidity ? lh * 1.4 + humWidth + 1.5 * kMm : 2 * kMm;
    const double bottom = lh * 2.6 + 1.5 * kMm + legendHeight;
    const QRectF plot(area.left() + left, area.top() + lh * 0.6, area.width() - left - right,
                      area.height() - bottom - lh * 0.6);
    p.setPen(QPen(kRuleColour, 0.2 * kMm));
    p.drawRect(plot);

    const double step = TimeStep(r);
    const TimeDomain domain = TimeDomainFor(r.temperature.size(), step);
    const double lastX = static_cast<double>(r.temperature.size() - 1) * step;
    const auto px = [&](double v) {
        return plot.left() + (v - domain.first) / (domain.last - domain.first) * plot.width();
    };
    const auto pyT = [&](double v) {
        return plot.bottom() - (v - ts.low) / (ts.high - ts.low) * plot.height();
    };
    const auto pyH = [&](double v) {
        return plot.bottom() - (v - hs.low) / (hs.high - hs.low) * plot.height();
    };

    // Excursions shaded: temperature over the plot's height, humidity as a band along the top.
    p.setClipRect(plot);
    const auto shade = [&](const analysis::SeriesAnalysis& series, double height,
                           const QColor& aboveColour, const QColor& belowColour) {
        for (const analysis::Excursion& e : series.excursions) {
            const double from = px(static_cast<double>(e.first) * step - step / 2);
            const double to = px(static_cast<double>(e.first + e.samples - 1) * step + step / 2);
            p.fillRect(
                QRectF(from, plot.top(), std::max(to - from, 0.3 * kMm), plot.height() * height),
                e.direction == analysis::Direction::Above ? aboveColour : belowColour);
        }
    };
    shade(a.temperature, 1, kTempAboveShade, kTempBelowShade);
    if (humidity) shade(*a.humidity, kHumBand, kHumAboveShade, kHumBelowShade);
    // The grid at the temperature's ticks.
    p.setPen(QPen(QColor(0xDD, 0xDD, 0xDD), 0.15 * kMm));
    for (double v = ts.low; v <= ts.high + ts.step / 2; v += ts.step)
        p.drawLine(QPointF(plot.left(), pyT(v)), QPointF(plot.right(), pyT(v)));
    // The series, two points per column of a quarter millimetre at most; a lone sample as a dot.
    const auto columns = static_cast<std::size_t>(std::max(1.0, plot.width() / (0.25 * kMm)));
    const auto line = [&](const std::vector<std::int16_t>& series, const QColor& colour, auto toY) {
        QPolygonF poly;
        for (const ChartPoint& q : ReduceToColumns(series, step, 0, std::max(lastX, step), columns))
            poly << QPointF(px(q.x), toY(q.y));
        if (poly.size() == 1) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(poly.front(), 0.8 * kMm, 0.8 * kMm);
            p.setBrush(Qt::NoBrush);
            return;
        }
        p.setPen(QPen(colour, 0.25 * kMm));
        p.drawPolyline(poly);
    };
    const auto limit = [&](double y, const QColor& colour, Qt::PenStyle style) {
        QPen pen(colour, 0.3 * kMm);
        pen.setStyle(style);
        p.setPen(pen);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    };
    line(r.temperature, kTemperature, pyT);
    limit(pyT(a.temperature.highTenths / 10.0), kTempHigh, Qt::DashLine);
    limit(pyT(a.temperature.lowTenths / 10.0), kTempLow, Qt::DashLine);
    if (humidity) {
        line(r.humidity, kHumidity, pyH);
        limit(pyH(a.humidity->highTenths / 10.0), kHumLimit, Qt::DashDotLine);
        limit(pyH(a.humidity->lowTenths / 10.0), kHumLimit, Qt::DashDotLine);
    }
    // The verdict's first alarm: a line across the plot at its sample.
    if (r.verdict && r.verdict->firstAlarmIndex) {
        const double alarmX = px(static_cast<double>(*r.verdict->firstAlarmIndex) * step);
        p.setPen(QPen(kAlarmMarkColour, 0.4 * kMm));
        p.drawLine(QPointF(alarmX, plot.top()), QPointF(alarmX, plot.bottom()));
    }
    p.setClipping(false);

    // Value labels on the sides at round steps, the logger's clock below.
    p.setPen(Qt::black);
    for (double v = ts.low; v <= ts.high + ts.step / 2; v += ts.step) {
        s.Text(QRectF(plot.left() - valueWidth - 1.5 * kMm, pyT(v) - lh / 2, valueWidth + 1, lh),
               Flags(Qt::AlignRight | Qt::AlignVCenter), valueText(v, ts.decimals));
    }
    if (humidity) {
        for (double v = hs.low; v <= hs.high + hs.step / 2; v += hs.step) {
            s.Text(QRectF(plot.right() + 1.5 * kMm, pyH(v) - lh / 2, humWidth + 1, lh),
                   Flags(Qt::AlignLeft | Qt::AlignVCenter), valueText(v, hs.decimals));
        }
    }
    const auto axisTitle = [&](double cx, const QString& text) {
        p.save();
        p.translate(cx, plot.center().y());
        p.rotate(-90);
        const double w = std::min(fm.horizontalAdvance(text) + 1, plot.height());
        s.Text(QRectF(-w / 2, -lh / 2, w, lh), Flags(Qt::AlignCenter), text);
        p.restore();
    };
    axisTitle(area.left() + lh * 0.6,
              Utf8(x.temperature) + " (" + Utf8(a.fahrenheit ? "℉" : "℃") + ")");
    if (humidity) axisTitle(area.right() - lh * 0.6, Utf8(x.humidity) + " (%RH)");
    const double labelWidth = fm.horizontalAdvance(QStringLiteral("8888-88-88 88:88")) + lh;
    const int maxLabels = std::max(1, static_cast<int>(plot.width() / (labelWidth * 1.15)));
    const device::LoggerTime start = a.times.empty() ? device::LoggerTime{} : a.times.front();
    const std::vector<TimeLabel> labels =
        TimeLabels(domain.first, domain.last, lastX, start, maxLabels);
    for (const PlacedLabel& label :
         PlaceTimeLabels(labels, fm, domain.first, domain.last, plot.left(), plot.right(),
                         area.left(), area.right(), plot.bottom() + 1.2 * kMm)) {
        // Centred under its tick (kept inside the area at the ends).
        s.Text(label.rect, Flags(Qt::AlignHCenter | Qt::AlignTop), label.text);
    }
    for (const TimeLabel& label : labels) {
        const double cx = px(label.x);
        p.setPen(QPen(kRuleColour, 0.2 * kMm));
        p.drawLine(QPointF(cx, plot.bottom()), QPointF(cx, plot.bottom() + 1 * kMm));
    }
    p.setPen(Qt::black);
    const QString timeTitle = Utf8(x.time);
    const double tw = fm.horizontalAdvance(timeTitle) + 1;
    s.Text(QRectF(plot.center().x() - tw / 2, plot.bottom() + 1.2 * kMm + lh, tw, lh),
           Flags(Qt::AlignCenter), timeTitle);

    // The legend: a line for each series and limit, a swatch for each shading.
    PaintLegend(
        p, QPointF(area.left(), plot.bottom() + lh * 2.6 + 1.5 * kMm), items, legend, fm,
        [&](const QRectF& rect, int flags, const QString& text) { s.Text(rect, flags, text); });
    p.restore();
}

// The writer stamps the document with the moment it was made; the report of a record is to be
// the same bytes each time, so the date becomes the record's stop time as the logger's clock
// gave it, with no zone (the logger keeps none, which a PDF date may leave unsaid). The new
// text is exactly as long as the old, so that no offset in the file moves; a stop time that is
// no date leaves the document without a creation date.
void StampCreationDate(QByteArray& pdf, const device::DownloadedRecord& record) {
    static const QByteArray kKey = "/CreationDate (D:";
    const qsizetype at = pdf.indexOf(kKey);
    if (at < 0) return;
    const qsizetype end = pdf.indexOf(')', at);
    if (end < 0 || end - at > 64) return;
    const qsizetype length = end + 1 - at;
    QByteArray stamp;
    if (record.header && device::IsCalendarTime(record.header->stopTime)) {
        std::string digits = device::FormatIsoTime(record.header->stopTime);  // 2023-05-17T08:20:00
        std::erase_if(digits, [](char c) { return c < '0' || c > '9'; });
        stamp = "/CreationDate (D:" + QByteArray::fromStdString(digits) + ")";
    }
    if (stamp.size() > length) stamp.clear();
    stamp.append(QByteArray(length - stamp.size(), ' '));
    pdf.replace(at, length, stamp);
}

// The file a report is drawn into, keeping the first bytes written: the writer puts the
// document's dates there, after the header, and the creation date is stamped into them last.
class HeadKeepingFile : public QIODevice {
  public:
    static constexpr qsizetype kHead = 4096;
    explicit HeadKeepingFile(QFileDevice& file) : m_file(file) {}
    // Stamps the creation date into the bytes written and flushed; 0 or errno.
    int StampCreationDate(int fd, const device::DownloadedRecord& record) {
        const QByteArray before = m_head;
        viewer::StampCreationDate(m_head, record);
        if (m_head == before) return 0;
        const ssize_t written =
            ::pwrite(fd, m_head.constData(), static_cast<std::size_t>(m_head.size()), 0);
        if (written < 0) return errno;
        return written == m_head.size() ? 0 : EIO;
    }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        if (m_head.size() < kHead)
            m_head.append(data, std::min<qint64>(length, kHead - m_head.size()));
        return m_file.write(data, length);
    }

  private:
    QFileDevice& m_file;
    QByteArray m_head;
};

// Appends the record's attachment to the finished PDF in the file fd: 0, errno, or reason set.
int AttachRecordFile(int fd, const PdfEmbeddedFile& file, std::string* reason) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    // The replacement is open for writing only: its bytes are read back through a descriptor
    // of its own.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int in = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int error = 0;
    const auto read = [in, &error](std::uint64_t offset, std::size_t length, std::string& out) {
        out.resize(length);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got =
                ::pread(in, out.data() + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got < 0) error = errno;
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    };
    const PdfUpdate update = EmbeddedFileUpdate(static_cast<std::uint64_t>(st.st_size), read, file);
    ::close(in);
    if (error != 0) return error;
    if (!update.error.empty()) {
        *reason = update.error;
        return 0;
    }
    std::size_t done = 0;
    while (done < update.bytes.size()) {
        const ssize_t n = ::pwrite(fd, update.bytes.data() + done, update.bytes.size() - done,
                                   static_cast<off_t>(st.st_size) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The same for a PDF in memory.
void AttachRecordFile(QByteArray& pdf, const PdfEmbeddedFile& file, std::string& reason) {
    const auto read = [&pdf](std::uint64_t offset, std::size_t length, std::string& out) {
        if (offset + length > static_cast<std::uint64_t>(pdf.size())) return false;
        out.assign(pdf.constData() + offset, length);
        return true;
    };
    const PdfUpdate update = EmbeddedFileUpdate(static_cast<std::uint64_t>(pdf.size()), read, file);
    if (!update.error.empty()) {
        reason = update.error;
        return;
    }
    pdf.append(update.bytes.data(), static_cast<qsizetype>(update.bytes.size()));
}

}  // namespace

void PaintGraph(QPainter& p, const QRectF& area, const ChartRecord& r, device::Language language) {
    Sheet sheet(p, nullptr);
    PaintGraphOn(sheet, area, r, language);
}

void MakeReportsReproducible() { QHashSeed::setDeterministicGlobalSeed(); }

// The first of the characters that neither the report's fonts nor any other font of the system
// (which Qt falls back on) holds, as "'X' (U+XXXX)"; "" when every one can be shown.
std::string MissingCharacter(const std::set<char32_t>& characters) {
    std::vector<QRawFont> fonts;
    for (const QString& family : ReportFamilies())
        fonts.push_back(QRawFont::fromFont(QFont(family)));
    bool allFamilies = false;
    for (const char32_t c : characters) {
        if (QChar::category(c) == QChar::Separator_Space || !QChar::isPrint(c)) continue;
        const auto has = [c](const QRawFont& font) { return font.supportsCharacter(c); };
        if (std::any_of(fonts.begin(), fonts.end(), has)) continue;
        if (!allFamilies) {
            // Only when the report's own fonts lack one: every font of the system.
            allFamilies = true;
            fonts.clear();
            for (const QString& family : QFontDatabase::families())
                fonts.push_back(QRawFont::fromFont(QFont(family)));
            if (std::any_of(fonts.begin(), fonts.end(), has)) continue;
        }
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        return "'" + QString::fromUcs4(&c, 1).toStdString() + "' (" + code + ")";
    }
    return {};
}

ReportOutcome WriteReport(const ChartRecord& r, const std::string& path, bool listTexts,
                          const ReportProof& proof) {
    ReportOutcome outcome;
    outcome.path = path;
    if (!r.record || !r.analysis) {
        outcome.reason = "no record";
        return outcome;
    }
    // By the output rule of every writer: a file is drawn straight into its replacement, which
    // takes its place once whole; a stream (standard output, a FIFO) is given the bytes once
    // they are all made, as the creation date is stamped last.
    const platform::OutputTarget target = platform::ExamineOutput(path);
    if (target.kind == platform::OutputTarget::Kind::Refused) {
        outcome.reason = target.reason;
        return outcome;
    }
    const bool direct = target.kind == platform::OutputTarget::Kind::Replace;
    std::optional<platform::FileReplacement> replacement;
    QFile fileDevice;
    QByteArray pdf;
    QBuffer streamDevice(&pdf);
    if (direct) {
        replacement.emplace(target.path);
        int error = replacement->Error();
        if (error == 0) (void)platform::KeepWhatTheOutputMay(*replacement, target);
        if (error == 0 &&
            !fileDevice.open(replacement->Fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            error = EIO;
        if (error != 0) {
            outcome.reason = std::strerror(error);
            return outcome;
        }
    } else if (!streamDevice.open(QIODevice::WriteOnly)) {
        outcome.reason = streamDevice.errorString().toStdString();
        return outcome;
    }
    HeadKeepingFile keeping(fileDevice);
    if (direct) keeping.open(QIODevice::WriteOnly);
    QIODevice& file = direct ? static_cast<QIODevice&>(keeping) : streamDevice;
    const ReportModel m = MakeReportModel(*r.record, *r.analysis);
    const Texts& x = TextsFor(m.language);
    const ProofTexts proofTexts = MakeProofTexts(*r.record, proof, m.language);
    {
        QPdfWriter writer(&file);
        writer.setResolution(kResolution);
        writer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        writer.setTitle(Utf8(x.reportTitle) + " " + Utf8(m.logger.front().value));
        writer.setCreator(QStringLiteral("vistrel"));
        QPainter p;
        if (!p.begin(&writer)) {
            outcome.reason = "the PDF writer could not start";
            return outcome;
        }
        const QRectF page(kMargin, kMargin, writer.width() - 2 * kMargin,
                          writer.height() - 2 * kMargin);
        outcome.areaLeft = page.left() * kPoint;
        outcome.areaTop = page.top() * kPoint;
        outcome.areaRight = page.right() * kPoint;
        outcome.areaBottom = page.bottom() * kPoint;
        Sheet s(p, listTexts ? &outcome.texts : nullptr);

        // The sample pages' table starts below their heading and key.
        p.setFont(ReportFont(11, true));
        const double headingHeight = s.Metrics().lineSpacing() * 1.3 + 2 * kMm;
        SetTableFont(p, true);
        const double tableTop = page.top() + headingHeight + s.Metrics().lineSpacing() + 1.5 * kMm;
        TableFonts fonts(&writer);
        const SampleTable table = LayoutSampleTable(p, fonts, page, tableTop, r);
        // The verdict's excursions past the first few go on pages of their own after the samples.
        const VerdictModel verdict =
            r.verdict && r.profile ? MakeVerdictModel(*r.profile, *r.verdict, *r.record, m.language)
                                   : VerdictModel{};
        const VerdictTexts& vx = VerdictTextsFor(m.language);
        p.setFont(ReportFont(8.5));
        const std::size_t overflow = verdict.excursions.size() > kVerdictRowsOnPage1
                                         ? verdict.excursions.size() - kVerdictRowsOnPage1
                                         : 0;
        const auto rowsPerPage = static_cast<std::size_t>(
            std::max(1.0, (page.height() - tableTop + page.top() - kPageNumberBand - 4 * kMm) /
                              (s.Metrics().lineSpacing() * 1.25) * 0.9));
        const int excursionPages = static_cast<int>((overflow + rowsPerPage - 1) / rowsPerPage);

        // Page 1: title, then one section after the other.
        p.setFont(ReportFont(16, true));
        const QString title = Utf8(x.reportTitle) + "  " + Utf8(m.logger.front().value);
        const double titleHeight = s.Metrics().lineSpacing();
        s.Text(QRectF(page.left(), page.top(), page.width(), titleHeight),
               Flags(Qt::AlignLeft | Qt::AlignTop), title);
        Frame f{page.left(), page.width(), page.top() + titleHeight * 1.4};
        if (r.verdict && r.profile) DrawVerdict(s, f, verdict, vx, 0, kVerdictRowsOnPage1);
        DrawIdentity(s, f, m, x, *r.record, proofTexts);
        DrawStatistics(s, f, m, x);
        DrawExcursions(s, f, m, x);
        // A graph that page 1 has no room left for gets a page of its own after it.
        const bool graphPage = r.analysis && !r.temperature.empty() && !GraphFits(s, f, page);
        const int total = 1 + static_cast<int>(graphPage) + excursionPages + table.pages;
        const auto newPage = [&] {
            if (writer.newPage()) return true;
            p.end();
            outcome.reason = "the PDF writer could not start a new page";
            outcome.texts.clear();
            return false;
        };
        if (graphPage) {
            DrawPageNumber(s, page, total);
            DrawProofFooter(s, page, proofTexts);
            if (!newPage()) return outcome;
            s.page = 2;
            f = Frame{page.left(), page.width(), page.top()};
        }
        DrawGraphSection(s, f, page, r, m.language, x);
        DrawPageNumber(s, page, total);
        DrawProofFooter(s, page, proofTexts);

        // The sample table.
        const std::size_t perPage = static_cast<std::size_t>(table.rowsPerPage) *
                                    static_cast<std::size_t>(table.groupsPerPage);
        const int firstSamplePage = 2 + static_cast<int>(graphPage);
        for (int k = 0; k < table.pages; ++k) {
            if (!newPage()) return outcome;
            s.page = k + firstSamplePage;
            DrawSamplePage(s, fonts, page, table, static_cast<std::size_t>(k) * perPage, m, x);
            DrawPageNumber(s, page, total);
            DrawProofFooter(s, page, proofTexts);
        }
        // The verdict's excursions that page 1 had no room for, after the samples.
        for (int k = 0; k < excursionPages; ++k) {
            if (!newPage()) return outcome;
            s.page = table.pages + firstSamplePage + k;
            Frame g{page.left(), page.width(), page.top()};
            DrawVerdictExcursions(s, g, verdict, vx,
                                  kVerdictRowsOnPage1 + static_cast<std::size_t>(k) * rowsPerPage,
                                  rowsPerPage, RecordLine(m, x));
            DrawPageNumber(s, page, total);
            DrawProofFooter(s, page, proofTexts);
        }
        p.end();
        outcome.pages = total;
        // A character no font here can show would print as an empty box: the report is refused.
        if (const std::string missing = MissingCharacter(s.shownCharacters); !missing.empty()) {
            outcome.reason = "no font on this system has the character " + missing +
                             "; install a font with Chinese characters (fonts-wqy-microhei or "
                             "fonts-noto-cjk)";
            outcome.pages = 0;
            outcome.texts.clear();
            return outcome;
        }
    }
    int error = 0;
    std::string reason;
    const PdfEmbeddedFile attachment{std::string(kRecordFileName), "application/json",
                                     "The record's bytes, its signatures and the figures printed",
                                     RecordFileText(*r.record, *r.analysis, proof)};
    if (direct) {
        keeping.close();
        fileDevice.close();
        if (fileDevice.error() != QFileDevice::NoError) {
            reason = fileDevice.errorString().toStdString();
        } else {
            error = keeping.StampCreationDate(replacement->Fd(), *r.record);
            if (error == 0) error = AttachRecordFile(replacement->Fd(), attachment, &reason);
            if (error == 0 && reason.empty()) error = replacement->Commit();
        }
    } else {
        streamDevice.close();
        StampCreationDate(pdf, *r.record);
        AttachRecordFile(pdf, attachment, reason);
        if (reason.empty()) {
            error = platform::WriteToStream(
                target, std::span(reinterpret_cast<const std::uint8_t*>(pdf.constData()),
                                  static_cast<std::size_t>(pdf.size())));
        }
    }
    if (error != 0) {
        reason = error == ENXIO && !direct ? std::string("no process reads from it")
                                           : std::string(std::strerror(error));
    }
    if (!reason.empty()) {
        outcome.reason = reason;
        outcome.pages = 0;
        outcome.texts.clear();
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

std::string ReportFailureText(const ReportOutcome& outcome, device::Language language) {
    const Texts& x = TextsFor(language);
    return std::string(x.saveFailed) + outcome.path + "\n" + outcome.reason;
}

}  // namespace viewer
