// SPDX-License-Identifier: GPL-3.0-or-later
// Glyph runs drawn into Qt's PDF writer at a fraction of its cost per glyph. The writer puts
// every glyph as its own text operators, "dx dy Td <glyph> Tj", through five small writes and
// a search of the font's glyph list: on a page of the sample table that is most of the
// report's time. Here the painter draws a run's first glyph, which sets the page's state, the
// font and the text object as usual, and the others are appended to that text object in one
// write, each glyph's operators the same bytes the writer would have made. Any other painter,
// a Qt other than the one this was built against, or a page the writer left in a state this
// does not know, gets the whole run through the painter.
#pragma once

#include <QList>
#include <QPointF>
#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

class QBuffer;
class QFontSubset;
class QPainter;
class QPdfEnginePrivate;
class QRawFont;

namespace viewer {

class GlyphRunOutput {
  public:
    // The painter is active: its engine is looked at once.
    explicit GlyphRunOutput(QPainter& painter);

    // The glyphs at origin + positions[i], in the painter's pen and state.
    void Draw(const QRawFont& font, const QList<quint32>& indexes, const QList<QPointF>& positions,
              QPointF origin = {});

    // Whether the painter is one whose runs are appended (a test looks at it).
    bool Appends() const { return m_engine != nullptr; }

  private:
    QBuffer* PageBuffer() const;
    static int SubsetIndex(QFontSubset& subset, std::vector<int>& places, quint32 glyph);
    // A glyph's move (its number and a space) or its show, put at out; the end returned.
    char* PutMove(char* out, int sixtyFourths);
    static char* PutGlyph(char* out, int place);

    // The text of a move, by the move in 64ths of a unit: a page's rows repeat a few.
    struct MoveText {
        int sixtyFourths = 0;
        bool known = false;
        unsigned char length = 0;
        char text[24] = {};
    };

    QPainter& m_painter;
    QPdfEnginePrivate* m_engine = nullptr;
    // Per font of the document, its glyphs' places in the font's list (-1 not yet known).
    std::unordered_map<const QFontSubset*, std::vector<int>> m_places;
    std::array<MoveText, 256> m_moves{};
    std::unique_ptr<char[]> m_bytes;  // a run's operators, put together
    std::size_t m_room = 0;
};

}  // namespace viewer
