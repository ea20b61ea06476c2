/*
 * Offers the prebuilt tables, then runs the program whether or not they were taken.
 */
#include "KorvoEntry.h"
#include "KorvoTables.h"

int main(int argc, char** argv)
{
    useBuiltTables();
    return runKorvo(argc, argv);
}
