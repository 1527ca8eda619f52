#include "ui/ovidra_app.h"

int main(int argc, char** argv) {
    return ovidra::ui::RunOvidraApp(argc, argv);
}
