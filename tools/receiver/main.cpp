/*
 * Hands the command line to ReceiverMain, whose result becomes the exit code.
 */
#include "receiver.h"

int main(int argc, char** argv) {
  return receiver::ReceiverMain(argc, argv);
}
