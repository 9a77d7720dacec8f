// The completion popup: its window of items, its place, its footer, and clicks that accept an
// item while the search field keeps the focus.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <string>

#include "assets.h"
#include "view/helpers.h"
#include "view/popup.h"

using namespace tamsel;

namespace {

// Item i gets the label "item i", an empty second field and i + 1 as its third field. selected is
// stored unchecked, so tests can pass an index past the end.
complete::Dropdown numbered(size_t count, size_t selected) {
  complete::Dropdown dropdown;
  for (size_t i = 0; i < count; ++i) {
    dropdown.items.push_back({"item " + std::to_string(i), "", i + 1});
  }
  dropdown.selected = selected;
  return dropdown;
}

// The folders of a realistic mailbox, as "folder:" offers them.
complete::Dropdown folders() {
  complete::Dropdown dropdown;
  dropdown.items = {
      {"Inbox", "", 12345},
      {"Archive", "", 8210},
      {"\"Sent Items\"", "", 3482},
      {"\"Deleted Items\"", "", 1290},
      {"Projects", "", 934},
      {"Receipts", "", 412},
      {"Newsletters", "", 388},
      {"\"Junk Email\"", "", 207},
      {"Drafts", "", 31},
      {"Travel", "", 28},
      {"\"Conversation History\"", "", 12},
      {"\"A folder with a very long name that does not fit the popup\"", "", 3},
  };
  dropdown.selected = 0;
  dropdown.span = {7, 7};
  return dropdown;
}

// A window with a focused line edit standing for the search field, and the popup over both.
struct Window {
  // The field and the popup are children of top, so they are destroyed with the Window.
  QWidget top;
  QLineEdit* field;
  view::Popup* popup;

  Window() {
    top.resize(1180, 780);
    field = new QLineEdit(&top);
    // The field spans y 11 to 41; the tests place the popup's box at y 46, just below it.
    field->setGeometry(100, 11, 600, 30);
    // The popup is created after the field, so as a later sibling it stacks above the field.
    popup = new view::Popup(&top);
    top.show();
    top.activateWindow();
    // The click test checks that the field still holds this focus after a click on the popup.
    field->setFocus();
  }
};

}  // namespace

class PopupTest : public QObject {
  Q_OBJECT

 private slots:
  void visible_items_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("shown");
    // At most 8 rows are shown. The rows show first = selected − 4, clamped to between 0 and count
    // − 8. For ten items with index 6 selected, first is 2 and rows 2 to 9 are shown; for index 9,
    // or an out-of-range 50, first clamps to 2.
    QTest::newRow("ten, first selected") << 10 << 0 << 0 << 8;
    QTest::newRow("ten, fourth selected") << 10 << 4 << 0 << 8;
    QTest::newRow("ten, seventh selected") << 10 << 6 << 2 << 8;
    QTest::newRow("ten, last selected") << 10 << 9 << 2 << 8;
    QTest::newRow("ten, selection out of range") << 10 << 50 << 2 << 8;
    QTest::newRow("eight, last selected") << 8 << 7 << 0 << 8;
    QTest::newRow("three") << 3 << 1 << 0 << 3;
    // With no items the window is empty, even though selected is 0.
    QTest::newRow("none") << 0 << 0 << 0 << 0;
    QTest::newRow("nine, fifth selected") << 9 << 4 << 0 << 8;
    QTest::newRow("nine, sixth selected") << 9 << 5 << 1 << 8;
    QTest::newRow("hundred, middle") << 100 << 50 << 46 << 8;
  }
  void visible_items() {
    QFETCH(int, count);
    QFETCH(int, selected);
    QFETCH(int, first);
    QFETCH(int, shown);
    QCOMPARE(view::visible_items(size_t(count), size_t(selected)),
             (view::VisibleItems{size_t(first), size_t(shown)}));
  }

  void origin_data() {
    QTest::addColumn<double>("caret");
    QTest::addColumn<double>("scroll");
    QTest::addColumn<QPoint>("origin");
    // The text element spans x 100 … 500, y 16 … 36.
    QTest::newRow("caret at the start") << 0.0 << 0.0 << QPoint(88, 46);
    QTest::newRow("caret after a word") << 52.0 << 0.0 << QPoint(140, 46);
    // 100 + 620 − 12 would be 708; x is clamped to the element's right edge minus 12, which is
    // 488.
    QTest::newRow("caret beyond the right edge") << 620.0 << 0.0 << QPoint(488, 46);
    // With a scroll of 300 the caret sits at 320 inside the element, so x is 100 + 320 − 12 = 408.
    QTest::newRow("scrolled line") << 620.0 << 300.0 << QPoint(408, 46);
  }
  void origin() {
    QFETCH(double, caret);
    QFETCH(double, scroll);
    QFETCH(QPoint, origin);
    QCOMPARE(view::popup_origin(QRectF(100, 16, 400, 20), caret, scroll), origin);
  }

  void shows_the_window_around_the_selection_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<bool>("footer");
    QTest::addColumn<int>("box_height");
    // The box height is 8 plus 24 per visible row, plus 18 when there is a footer. A footer
    // appears once there are more than 8 items: nine have one and eight do not.
    QTest::newRow("ten from the first") << 10 << 0 << 0 << 7 << true << 8 + 8 * 24 + 18;
    QTest::newRow("ten at the seventh") << 10 << 6 << 2 << 9 << true << 8 + 8 * 24 + 18;
    QTest::newRow("ten at the last") << 10 << 9 << 2 << 9 << true << 8 + 8 * 24 + 18;
    QTest::newRow("nine has a footer") << 9 << 0 << 0 << 7 << true << 8 + 8 * 24 + 18;
    QTest::newRow("eight have none") << 8 << 3 << 0 << 7 << false << 8 + 8 * 24;
    QTest::newRow("two") << 2 << 1 << 0 << 1 << false << 8 + 2 * 24;
  }
  void shows_the_window_around_the_selection() {
    QFETCH(int, count);
    QFETCH(int, selected);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(bool, footer);
    QFETCH(int, box_height);
    Window window;
    window.popup->show_dropdown(numbered(size_t(count), size_t(selected)), QPoint(200, 46));
    QVERIFY(window.popup->isVisible());
    QCOMPARE(window.popup->box().height(), box_height);
    // The width stays at 320 whatever the number of items.
    QCOMPARE(window.popup->box().width(), 320);
    for (int i = 0; i < count; ++i) {
      // Rows outside the visible window report an empty rect; rows inside it report a non-empty
      // one.
      QCOMPARE(window.popup->item_rect(size_t(i)).isEmpty(), i < first || i > last);
    }
    QCOMPARE(window.popup->has_footer(), footer);
    if (footer) {
      // The footer text begins with the total count, not the number of rows shown.
      QVERIFY(window.popup->footer_text().startsWith(QString::number(count) + " in all"));
    }
    // The box's corner is where the root asked for it.
    QCOMPARE(window.popup->mapTo(&window.top, window.popup->box().topLeft()), QPoint(200, 46));
  }

  // The selected row is painted in the selection colour, another row not.
  void selection_is_painted() {
    Window window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.top));
    Palette palette = Palette::make(false);
    // The palette is set before show_dropdown, so the popup paints with it.
    set_current_palette(palette);
    window.popup->show_dropdown(numbered(10, 6), QPoint(200, 46));
    QImage image = window.popup->grab().toImage();
    auto colour_at = [&](size_t index) {
      QRect r = window.popup->item_rect(index);
      // The colour is sampled 3 px inside the row's left edge, on its vertical centre line.
      return QColor(image.pixel(r.left() + 3, r.center().y())).rgb();
    };
    QCOMPARE(colour_at(6), palette.selection.rgb());
    // With 6 selected, rows 2 to 9 are visible, so row 5 is painted and should show the control
    // colour.
    QCOMPARE(colour_at(5), palette.control.rgb());
  }

  void keeps_inside_the_window() {
    Window window;
    window.popup->show_dropdown(numbered(3, 0), QPoint(1000, 46));
    // Asked for x 1000, a 320-wide box would end at 1320, past the window's width of 1180. It is
    // moved left to 860, while y stays at 46.
    QCOMPARE(window.popup->mapTo(&window.top, window.popup->box().topLeft()),
             QPoint(1180 - 320, 46));
  }

  void no_items_hide_it() {
    Window window;
    window.popup->show_dropdown(numbered(3, 0), QPoint(200, 46));
    QVERIFY(window.popup->isVisible());
    // An empty dropdown hides a popup that is already visible.
    window.popup->show_dropdown(numbered(0, 0), QPoint(200, 46));
    QVERIFY(!window.popup->isVisible());
  }

  void click_emits_the_item_and_keeps_the_focus_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("clicked");
    QTest::newRow("first window") << 0 << 5;
    // With 6 selected the window shows rows 2 to 9, so clicking row 9 checks that a click in a
    // scrolled window maps to the right item.
    QTest::newRow("scrolled window") << 6 << 9;
  }
  void click_emits_the_item_and_keeps_the_focus() {
    QFETCH(int, selected);
    QFETCH(int, clicked);
    Window window;
    // The window must be active before the test asserts that the field holds the focus.
    QVERIFY(QTest::qWaitForWindowActive(&window.top));
    QCOMPARE(QApplication::focusWidget(), window.field);
    window.popup->show_dropdown(numbered(10, size_t(selected)), QPoint(200, 46));
    QSignalSpy spy(window.popup, &view::Popup::item_pressed);
    QTest::mouseClick(window.popup, Qt::LeftButton, {},
                      window.popup->item_rect(size_t(clicked)).center());
    QCOMPARE(spy.count(), 1);
    // The signal carries the item's index in the whole list, not its row within the visible
    // window.
    QCOMPARE(spy.at(0).at(0).value<size_t>(), size_t(clicked));
    QCOMPARE(QApplication::focusWidget(), window.field);
    QVERIFY(window.field->hasFocus());

    // The footer and the shadow accept no item.
    QRect box = window.popup->box();
    // Ten items give a footer, so bottom − 4 lies inside the footer, and bottom + 10 lies below
    // the box.
    QTest::mouseClick(window.popup, Qt::LeftButton, {}, QPoint(box.center().x(), box.bottom() - 4));
    QTest::mouseClick(window.popup, Qt::LeftButton, {},
                      QPoint(box.center().x(), box.bottom() + 10));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(QApplication::focusWidget(), window.field);
  }

  // The popup over "folder:" with a dozen folders, light and dark, into TM_SCREENSHOTS.
  void screenshots() {
    const char* dir = std::getenv("TM_SCREENSHOTS");
    // Without the variable, or with it set to an empty value, the test is skipped rather than
    // failed.
    if (!dir || !*dir) QSKIP("TM_SCREENSHOTS is not set");
    QDir().mkpath(dir);
    for (bool dark : {false, true}) {
      Palette palette = Palette::make(dark);
      // A stand-in for the window: toolbar with the search box, the list pane and the preview,
      // the status bar; the popup on top.
      QWidget top;
      top.resize(1180, 780);
      QPalette colours = top.palette();
      colours.setColor(QPalette::Window, palette.background);
      top.setPalette(colours);
      top.setAutoFillBackground(true);
      struct Backdrop : QWidget {
        Palette p;
        void paintEvent(QPaintEvent*) override {
          QPainter painter(this);
          painter.setRenderHint(QPainter::Antialiasing);
          // The toolbar is 52 px high, the list pane is 400 px wide and the status bar is 26 px
          // high; each gets a 1 px separator line.
          painter.fillRect(QRect(0, 0, width(), 52), p.panel);
          painter.fillRect(QRect(0, 51, width(), 1), p.separator);
          painter.fillRect(QRect(0, 52, 400, height() - 52 - 26), p.panel);
          painter.fillRect(QRect(399, 52, 1, height() - 52 - 26), p.separator);
          painter.fillRect(QRect(0, height() - 26, width(), 26), p.panel);
          painter.fillRect(QRect(0, height() - 26, width(), 1), p.separator);
          QPainterPath box;
          // The half-pixel offsets place the 1 px antialiased outline on pixel centres.
          box.addRoundedRect(QRectF(86.5, 11.5, 700, 29), 8, 8);
          painter.fillPath(box, p.control);
          painter.setPen(p.separator);
          painter.drawPath(box);
          painter.drawPixmap(94, 19, assets::tinted("search", 14, p.text_secondary));
          QFont font = view::ui_font(14);
          painter.setFont(font);
          painter.setPen(p.accent);
          font.setWeight(QFont::DemiBold);
          painter.setFont(font);
          painter.drawText(QRectF(114, 16, 400, 20), Qt::AlignVCenter, "folder:");
          painter.setPen(p.text);
          painter.setFont(view::ui_font(11.5));
          painter.drawText(QRectF(12, height() - 26, 300, 26), Qt::AlignVCenter, "200+ mails");
          painter.setPen(p.text_secondary);
          painter.drawText(QRectF(width() - 312, height() - 26, 300, 26),
                           Qt::AlignVCenter | Qt::AlignRight, "\u21E5 12 folders");
        }
      };
      auto* backdrop = new Backdrop;
      backdrop->p = palette;
      backdrop->setParent(&top);
      backdrop->setGeometry(top.rect());
      auto* popup = new view::Popup(&top);
      set_current_palette(palette);
      top.show();
      QVERIFY(QTest::qWaitForWindowExposed(&top));
      QFont bold = view::ui_font(14, QFont::DemiBold);
      // The caret is the width of "folder:" in the same bold font as the drawn prefix, so the
      // popup opens where the prefix ends.
      qreal caret = QFontMetricsF(bold).horizontalAdvance("folder:");
      complete::Dropdown dropdown = folders();
      dropdown.selected = dark ? 9 : 2;
      // The element starts at x 114, where "folder:" is drawn, so the origin's x is 114 + caret −
      // 12 and its y is 36 + 10.
      popup->show_dropdown(dropdown, view::popup_origin(QRectF(114, 16, 660, 20), caret, 0));
      QString variant = dark ? "dark" : "light";
      // The two passes write popup-light.png and popup-dark.png into the directory, each with a
      // different item selected.
      QVERIFY(top.grab().save(QString("%1/popup-%2.png").arg(dir, variant)));
    }
  }
};

// QTEST_MAIN supplies main, which creates the application object and runs every private slot of
// PopupTest.
QTEST_MAIN(PopupTest)
#include "popup_test.moc"
