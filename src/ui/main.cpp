/*
 * Builds the photo recovery application and returns what its Run gives as the process exit status.
 */
#include "ui/PhotoRecoveryApp.h"

int main(int argc, char** argv) {
    quarra::CPhotoRecoveryApp app;
    return app.Run(argc, argv);
}
