// CommandRouter: who performs a command, and menus validated from it.

#include "app/support/command_router.h"
#include "tests/app/app_test_support.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <vector>

namespace {

// A widget or a plain target that performs the commands it was given.
struct Recorder : CommandTarget {
    explicit Recorder(std::vector<std::string> commands, bool enabled = true)
        : commands(std::move(commands)), enabled(enabled) {}
    // Matches the whole command name, so a command absent from the list passes on to the next
    // target the router asks.
    bool respondsToCommand(std::string_view command) const override {
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    // One switch answers for every command. Responding and being enabled stay separate, so a
    // target can claim a command and still refuse it.
    bool validateCommand(std::string_view) const override { return enabled; }
    void performCommand(std::string_view command) override { performed.emplace_back(command); }

    std::vector<std::string> commands;
    bool enabled;
    std::vector<std::string> performed;
};

// Being a QWidget as well as a command target lets it stand in the focus chain. It keeps
// Recorder's default and so never refuses.
struct TargetWidget : QWidget, Recorder {
    explicit TargetWidget(std::vector<std::string> commands, QWidget* parent = nullptr)
        : QWidget(parent), Recorder(std::move(commands)) {}
};

}  // namespace

TEST(CommandRouter, AsksTheFocusChainThenTheWindowThenTheApplication) {
    TargetWidget window({"close"});
    auto* child = new TargetWidget({"copy"}, &window);
    child->setFocusPolicy(Qt::StrongFocus);
    window.show();
    QApplication::setActiveWindow(&window);
    child->setFocus();
    // Focus may arrive only through the event loop. The checks below need child focused, since the
    // search starts there.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == child; }));

    // "copy" is also in child and "find" is also in app, so the performed lists show which
    // responder won.
    Recorder windowTarget({"find", "copy"});
    Recorder app({"quit", "find"}, false);
    CommandRouter::setWindowTargetProvider([&](QWidget*) { return &windowTarget; });
    CommandRouter::setApplicationTarget(&app);

    EXPECT_TRUE(CommandRouter::perform("copy"));
    EXPECT_TRUE(CommandRouter::perform("close")) << "an ancestor of the focus widget";
    EXPECT_TRUE(CommandRouter::perform("find")) << "the window before the application";
    EXPECT_FALSE(CommandRouter::perform("quit")) << "the application refuses it now";
    EXPECT_FALSE(CommandRouter::isEnabled("unknown"));
    EXPECT_EQ(child->performed, std::vector<std::string>{"copy"});
    EXPECT_EQ(window.performed, std::vector<std::string>{"close"});
    EXPECT_EQ(windowTarget.performed, std::vector<std::string>{"find"});
    EXPECT_TRUE(app.performed.empty());

    // A bound menu item is enabled from its responder while the menu shows.
    QMenu menu;
    QAction* quit = menu.addAction(QStringLiteral("Quit"));
    CommandRouter::bind(quit, "quit");
    CommandRouter::validateWhenShown(&menu);
    EXPECT_EQ(CommandRouter::commandOf(quit), QStringLiteral("quit"));
    // Emitting the signal by hand runs the validation without opening a popup.
    emit menu.aboutToShow();
    EXPECT_FALSE(quit->isEnabled());
    emit menu.aboutToHide();
    // The item is enabled again although app still refuses. A QAction left disabled would ignore
    // the trigger() below.
    EXPECT_TRUE(quit->isEnabled());
    app.enabled = true;
    quit->trigger();
    EXPECT_EQ(app.performed, std::vector<std::string>{"quit"});

    // The router keeps these beyond the test, and both refer to locals here, so they must be
    // cleared before the scope ends.
    CommandRouter::setWindowTargetProvider({});
    CommandRouter::setApplicationTarget(nullptr);
}
