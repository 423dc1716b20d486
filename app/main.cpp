#include "app/sylke_app.h"

int main(int argc, char** argv) {
    sylke::CSylkeApp app(argc, argv);
    return app.Run();
}
