#include <QApplication>

#include "window/Form1.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    telmora::Form1 form;
    form.show();
    return app.exec();
}
