// The run-entry fixture and image builder of the virtual machine's tests,
// built into the external-function tests as well: their images call the
// test library through section 28.
#include "../runtime/image_builder.cpp"
#include "../runtime/vm_fixture.cpp"
