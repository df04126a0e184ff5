// Looks the converter up as a new job does and prints what it found, so that
// tests can run the lookup from a program folder of their own.
#include <iostream>

#include "pdfconvert/pdfconvert.h"

int main() {
  auto job = pylora::pdfconvert::NewPDFGenerator();
  std::cout << "path=" << job->BinPath() << "\n"
            << "shared=" << pylora::pdfconvert::GetPath() << "\n"
            << "error=" << (job.ok() ? std::string() : job.error().Text()) << "\n";
  return 0;
}
