/*
 * Instantiates the bus, the file store and the agent writer for AgentRecords, so that their
 * members are compiled here for that record type.
 */
#include "fs_accumulator_server_lib/agent_accumulator.hpp"

template class fs_accumulator_server_lib::event_bus::channel_agent_event_bus::ChannelAgentEventBus<
    fs_accumulator_data_models::AgentRecords>;
template class fs_accumulator_server_lib::repository::file_agent_scans_and_objects::FileAgentScansAndObjects<
    fs_accumulator_data_models::AgentRecords>;
template class fs_accumulator_server_lib::service::agent_writer::AgentWriter<fs_accumulator_data_models::AgentRecords>;
