# The map of the disk engine's libraries, docs/disks-floors.dot, without the
# tests, Qt's and the system's libraries and the programs of the other tools:
#   cmake -S . -B /tmp/graph -DBUILD_TESTING=OFF   (with this file copied into /tmp/graph first)
#   cmake --graphviz=docs/disks-floors.dot /tmp/graph
set(GRAPHVIZ_GRAPH_NAME "disks_floors")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_INTERFACE_LIBS FALSE)
set(GRAPHVIZ_EXECUTABLES TRUE)
set(GRAPHVIZ_MODULE_LIBS FALSE)
set(GRAPHVIZ_OBJECT_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "^test_" "^tidewick_test" "_autogen" "fixtures" "holder" "store_tool" "refuse_ioctls" "^Tidewick$" "^TidewickConfig$" "tidewick_config" "tidewick_gui" "tidewick_runner" "tidewick_core" "tidewick_termination" "tidewick_program_start" "tidewick_program_apart" "runner" "tidewick_flags" "standin_links")
