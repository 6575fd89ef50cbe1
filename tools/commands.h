// The subcommands of `cabin`; each takes its own arguments (argv[0] is the
// subcommand's name) and returns the process exit status.
#pragma once

int CabinList(int argc, char **argv);
int CabinTest(int argc, char **argv);
int CabinExtract(int argc, char **argv);
int CabinCreate(int argc, char **argv);
int CabinSfx(int argc, char **argv);
int CabinVerify(int argc, char **argv);
