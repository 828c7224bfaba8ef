// json-read TYPE [plain|tracked|buffered]: reads standard input as one TYPE
// and prints one line: the record written back compactly, or the error text.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "types.hpp"

// Exits with 0 when the record was read, 1 when reading failed and 2 on bad usage.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: json-read TYPE [plain|tracked|buffered] < input\ntypes:";
    for (const auto& t : json_read::types()) std::cerr << ' ' << t.name;
    std::cerr << '\n';
    return 2;
  }
  // Points into the list that `types()` keeps, so it stays valid until exit.
  const auto* type = json_read::find_type(argv[1]);
  if (!type) {
    std::cerr << "json-read: unknown type " << argv[1] << '\n';
    return 2;
  }
  json_read::Route route = json_read::Route::plain;
  if (argc == 3) {
    const std::string_view r = argv[2];
    if (r == "tracked") {
      route = json_read::Route::tracked;
    } else if (r == "buffered") {
      route = json_read::Route::buffered;
    } else if (r != "plain") {
      std::cerr << "json-read: unknown route " << r << '\n';
      return 2;
    }
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // Success and failure both print to standard output; the exit status tells them apart.
  const auto outcome = type->read(route, input);
  std::cout << outcome.text << '\n';
  return outcome.ok ? 0 : 1;
}
