/*
 * Binds the generic templates to one record bundle, so that the bus, the datastore and the writer
 * exchange exactly the same scan types, and gives each result a short alias for the rest of the
 * server.
 */
#pragma once
// The bus, datastore and writer over the agents' records, compiled once in
// this library.

#include "fs_accumulator_data_models/agent_records.hpp"
#include "fs_accumulator_server_lib/event_bus/channel_agent_event_bus.hpp"
#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "fs_accumulator_server_lib/service/agent_writer.hpp"

namespace fs_accumulator_server_lib {

using AgentRecords = fs_accumulator_data_models::AgentRecords;
using AgentEventBus = event_bus::channel_agent_event_bus::ChannelAgentEventBus<AgentRecords>;
using AgentDatastore = repository::file_agent_scans_and_objects::FileAgentScansAndObjects<AgentRecords>;
using AgentWriterService = service::agent_writer::AgentWriter<AgentRecords>;

}  // namespace fs_accumulator_server_lib

// These declarations make includers rely on the library's explicit instantiations. They must name
// the same bundle as the aliases above, or those aliases would be instantiated again in each
// including source.
extern template class fs_accumulator_server_lib::event_bus::channel_agent_event_bus::ChannelAgentEventBus<
    fs_accumulator_data_models::AgentRecords>;
extern template class fs_accumulator_server_lib::repository::file_agent_scans_and_objects::FileAgentScansAndObjects<
    fs_accumulator_data_models::AgentRecords>;
extern template class fs_accumulator_server_lib::service::agent_writer::AgentWriter<
    fs_accumulator_data_models::AgentRecords>;
