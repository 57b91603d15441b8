#include "standin/Standin.h"

int main(int argc, char** argv) { return standinMain(disks::ToolName::Defrag, argc, argv); }
