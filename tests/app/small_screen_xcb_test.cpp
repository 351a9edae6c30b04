// The window on a screen smaller than its minimum size (1366 x 700, a real X display): it opens
// filling the screen's area, its minimum follows the area, and the whole window, footer and
// account summary included, is on the screen, with the page scrolling inside.
#include "app/ContentView.h"
#include "app/Footer.h"
#include "app/Sidebar.h"
#include "app/UserSummary.h"
#include "platform/Dispatch.h"
#include "support/TestEnvironment.h"
#include "support/XvfbSession.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

const XvfbSession::ScreenSize screen(1366, 700);

QRect globalRect(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

TEST(SmallScreen, MinimumSizeFollowsTheAvailableArea)
{
    const struct {
        QSize available;
        QMargins frame;
        QSize minimum;
    } cases[] = {
        {{1920, 1200}, {}, {1120, 760}},
        {{1920, 1200}, {1, 30, 1, 1}, {1120, 760}},
        {{1120, 760}, {}, {1120, 760}},
        {{1366, 700}, {}, {1120, 700}},
        {{1366, 768}, {0, 30, 0, 0}, {1120, 738}},
        {{1024, 600}, {2, 28, 2, 2}, {1020, 570}},
        {{}, {}, {1120, 760}}, // no area known: the window's own minimum
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentView::minimumSizeOn(c.available, c.frame), c.minimum) << c.available.width() << 'x'
                                                                              << c.available.height();
}

TEST(SmallScreen, WindowOpensInsideTheScreen)
{
    ASSERT_TRUE(XvfbSession::active());
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const QRect area = primary->availableGeometry();
    ASSERT_EQ(primary->geometry().size(), QSize(1366, 700));

    QTemporaryDir dir;
    TestEnvironment::TestPlatform t = TestEnvironment::makePlatform(dir.path() + "/root");
    {
        ContentView view(t.platform);
        view.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_EQ(view.minimumSize(), QSize(1120, std::min(760, area.height())));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return area.contains(view.frameGeometry()); }))
            << "window at " << view.frameGeometry().x() << ',' << view.frameGeometry().y() << ' '
            << view.frameGeometry().width() << 'x' << view.frameGeometry().height();
        EXPECT_GE(view.width(), 1120);

        // The layout fits the window, so nothing is squeezed over the footer.
        EXPECT_LE(view.normalLayout()->minimumSizeHint().height(), view.height());
        for (const QWidget* part : {static_cast<const QWidget*>(view.footer()), static_cast<const QWidget*>(view.sidebar()),
                                    static_cast<const QWidget*>(view.sidebar()->userSummary())}) {
            ASSERT_TRUE(part->isVisible());
            EXPECT_TRUE(area.contains(globalRect(part))) << part->metaObject()->className();
        }
        const QRect page = globalRect(view.pageArea());
        EXPECT_LE(page.bottom(), globalRect(view.footer()).top());

        // A page taller than its area scrolls, and its bottom can be reached.
        QWidget* content = view.pageArea()->widget();
        if (content->height() > view.pageArea()->viewport()->height()) {
            QScrollBar* bar = view.pageArea()->verticalScrollBar();
            EXPECT_TRUE(bar->isVisible());
            bar->setValue(bar->maximum());
            EXPECT_LE(content->mapTo(view.pageArea()->viewport(), QPoint(0, content->height())).y(),
                      view.pageArea()->viewport()->height());
        }

        // Made as small as it goes, it still fits the area.
        view.showNormal();
        view.resize(800, 500);
        EXPECT_EQ(view.size(), view.minimumSize());
        EXPECT_LE(view.height(), area.height());
    }
    EXPECT_TRUE(Dispatch::drainForTesting());
}

} // namespace
