// Quellbrand: start-up.

#include "app/Main.h"
#include "app/start_up.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication qtApplication(argc, argv);
    setUpApplication();

    TMainForm MainForm;
    MainForm.show();
    return qtApplication.exec();
}
