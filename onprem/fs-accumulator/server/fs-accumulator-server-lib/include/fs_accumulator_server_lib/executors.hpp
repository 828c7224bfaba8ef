#pragma once
// A task set spawns each task on a strand of its executor. Given a strand
// (the executor of a task spawned that way), those strands nest inside it,
// so every task of the set runs one at a time: connections of a listener
// and scans of the writer must not. They get the executor beneath.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

namespace fs_accumulator_server_lib {

inline boost::asio::any_io_executor unstranded(boost::asio::any_io_executor ex) {
    while (const auto* strand = ex.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
        boost::asio::any_io_executor inner = strand->get_inner_executor();
        ex = std::move(inner);
    }
    return ex;
}

}  // namespace fs_accumulator_server_lib
