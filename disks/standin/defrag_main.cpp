#include "standin/Standin.h"

int main(int argc, char** argv) { return standin::programMain(disks::ToolName::Defrag, argc, argv); }
