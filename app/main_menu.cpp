/*
 * Deletes its menus on destruction; attaching a window does nothing and action lookups return
 * null.
 */
#include "app/main_menu.h"

#include "app/app_controller.h"

#include <QAction>
#include <QMenu>

MainMenu::MainMenu(AppController& app) : app_(app) {}

MainMenu::~MainMenu() {
    qDeleteAll(menus_);
}

void MainMenu::attach(QMainWindow*) {}

QAction* MainMenu::action(std::string_view) const {
    return nullptr;
}
