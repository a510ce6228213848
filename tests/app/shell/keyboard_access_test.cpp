// Access keys: every menu of the menu bar, every item of every menu (Open Recent's files and the
// Window menu's windows too) and every button and labelled control of the sheets, the settings
// window and the alerts has an access key that no other of its menu or dialog has. What they show
// and their accessible names are their titles without the key's mark.

#include "app/document/go_to_line_sheet.h"
#include "app/k8s/k8s_connect_dialog.h"
#include "app/shell/main_menu.h"
#include "app/shell/settings_window_controller.h"
#include "app/support/recent_files.h"
#include "tests/app/app_controller_test_support.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <map>
#include <memory>

namespace {

MainMenu& mainMenu() {
    return *AppController::shared().mainMenu();
}

// Titles that belong together: the items of one menu, the controls of one dialog.
struct TitleGroup {
    std::string name;
    QStringList titles;
};

QStringList itemTitles(const QMenu* menu) {
    QStringList titles;
    for (const QAction* item : menu->actions()) {
        if (!item->isSeparator()) titles << item->text();
    }
    return titles;
}

// The titles of a dialog's buttons and of its labels that lead to a control.
QStringList controlTitles(const QWidget* dialog) {
    QStringList titles;
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty()) titles << button->text();
    }
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->buddy()) titles << label->text();
    }
    return titles;
}

// Expects every title of the group to have a key, as Qt reads it, and no two the same.
void expectKeysOfTheirOwn(const TitleGroup& group) {
    SCOPED_TRACE(group.name);
    EXPECT_FALSE(group.titles.isEmpty());
    std::map<QString, QString> owners;  // key -> title
    for (const QString& title : group.titles) {
        const QKeySequence key = QKeySequence::mnemonic(title);
        EXPECT_FALSE(key.isEmpty()) << "no key: " << qPrintable(title);
        if (key.isEmpty()) continue;
        const auto [at, added] = owners.emplace(key.toString(), title);
        EXPECT_TRUE(added) << qPrintable(key.toString()) << " of " << qPrintable(title) << " and "
                           << qPrintable(at->second);
    }
}

class KeyboardAccess : public AppControllerTest {
  protected:
    // Recent files sharing first letters and one with "&" in its name, a document window for each
    // and a compare window: Open Recent and the Window menu list them all.
    void openFilesAndWindows() {
        for (const char* name : {"app.log", "api.log", "r&d.log", "access.log"}) {
            const QString file = log(QString::fromUtf8(name));
            RecentFiles::noteOpened(file);
            ASSERT_NE(app().openDocument(file), nullptr) << name;
        }
        ASSERT_NE(app().openDiff(log(QStringLiteral("left.log")), log(QStringLiteral("right.log"))),
                  nullptr);
        ASSERT_TRUE(activate(app().controllers().front()));
        for (QMenu* menu : mainMenu().menus()) emit menu->aboutToShow();
        emit mainMenu().openRecentMenu()->aboutToShow();
    }
};

}  // namespace

TEST_F(KeyboardAccess, EveryMenuAndEveryItemHasAKeyOfItsOwn) {
    openFilesAndWindows();
    ASSERT_EQ(mainMenu().windowItems().size(), 5) << "four files and the comparison";
    ASSERT_EQ(itemTitles(mainMenu().openRecentMenu()).size(), 5) << "four files and Clear Menu";

    std::vector<TitleGroup> groups;
    QStringList bar;
    for (const QMenu* menu : mainMenu().menus()) bar << menu->title();
    groups.push_back({"the menu bar", bar});
    for (const QMenu* menu : mainMenu().menus()) {
        groups.push_back({shownTitle(menu->title()).toStdString(), itemTitles(menu)});
    }
    groups.push_back({"Open Recent", itemTitles(mainMenu().openRecentMenu())});
    for (const TitleGroup& group : groups) expectKeysOfTheirOwn(group);
}

TEST_F(KeyboardAccess, EveryControlOfTheSheetsTheSettingsAndTheAlertsHasAKeyOfItsOwn) {
    DocumentWindowController* document = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(document, nullptr);
    document->goToLine();
    ASSERT_NE(document->goToLineSheet(), nullptr);
    K8sConnectDialog pods;
    pods.buildSheet();
    const std::unique_ptr<QMessageBox> alert(
        Feedback::alertBoxForTest({QStringLiteral("Export finished"),
                                   QStringLiteral("3 lines written to out.log."),
                                   {QStringLiteral("OK"), QStringLiteral("Show in File Manager")},
                                   nullptr}));
    const std::unique_ptr<QMessageBox> lone(Feedback::alertBoxForTest(
        {QStringLiteral("Could not open file"), QStringLiteral("a.log"), {}, nullptr}));

    const struct {
        std::string name;
        const QWidget* dialog;
        qsizetype controls;
    } dialogs[] = {
        {"go to line", document->goToLineSheet(), 2},
        {"pod logs", pods.sheet(), 9},
        {"settings", &SettingsWindowController::shared(), 7},
        {"an alert with two buttons", alert.get(), 2},
        {"an alert with its one button", lone.get(), 1},
    };
    for (const auto& d : dialogs) {
        const QStringList titles = controlTitles(d.dialog);
        EXPECT_EQ(titles.size(), d.controls) << d.name << ": " << qPrintable(titles.join(u'|'));
        expectKeysOfTheirOwn({d.name, titles});
    }
    document->goToLineSheet()->reject();
}

// The key's mark is no part of what a menu, an item or a button shows, nor of its accessible name;
// an "&" of a file's name is.
TEST_F(KeyboardAccess, TheKeysMarkIsNeitherShownNorPartOfTheAccessibleNames) {
    openFilesAndWindows();
    const auto accessibleNames = [](QObject* object) {
        QStringList names;
        QAccessibleInterface* parent = QAccessible::queryAccessibleInterface(object);
        if (!parent) return names;
        for (int i = 0; i < parent->childCount(); ++i) {
            const QAccessibleInterface* child = parent->child(i);
            if (child && child->role() != QAccessible::Separator) {
                names << child->text(QAccessible::Name);
            }
        }
        return names;
    };
    const auto shown = [](const QStringList& titles) {
        QStringList texts;
        for (const QString& title : titles) texts << shownTitle(title);
        return texts;
    };

    QStringList barTitles;
    for (const QMenu* menu : mainMenu().menus()) barTitles << menu->title();
    EXPECT_EQ(shown(barTitles),
              (QStringList{"Ombrix", "File", "Edit", "View", "Navigate", "Window", "Help"}));
    EXPECT_EQ(accessibleNames(app().controllers().front()->menuBar()), shown(barTitles));
    QList<QMenu*> menus = mainMenu().menus();
    menus << mainMenu().openRecentMenu();
    for (QMenu* menu : menus) {
        SCOPED_TRACE(shownTitle(menu->title()).toStdString());
        EXPECT_EQ(accessibleNames(menu), shown(itemTitles(menu)));
    }
    EXPECT_TRUE(shown(itemTitles(mainMenu().openRecentMenu())).contains(QStringLiteral("r&d.log")));
    EXPECT_TRUE(shown(itemTitles(mainMenu().windowMenu())).contains(QStringLiteral("r&d.log")));

    // The alert's buttons read as their request named them.
    const std::unique_ptr<QMessageBox> alert(
        Feedback::alertBoxForTest({QStringLiteral("Export finished"),
                                   QStringLiteral("3 lines written to out.log."),
                                   {QStringLiteral("OK"), QStringLiteral("Show in File Manager")},
                                   nullptr}));
    QStringList buttons;
    QStringList buttonNames;
    for (QAbstractButton* button : alert->buttons()) {
        buttons << shownTitle(button->text());
        buttonNames << QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
    }
    buttons.sort();
    buttonNames.sort();
    EXPECT_EQ(buttons, (QStringList{"OK", "Show in File Manager"}));
    EXPECT_EQ(buttonNames, buttons);
}
