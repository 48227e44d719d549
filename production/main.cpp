// brimwellproduction: the production station. Once a flash file is opened it
// flashes every plugged device with the file's default configuration.
#include "production/productionmain.h"

int main(int argc, char **argv)
{
    return productionMain(argc, argv);
}
