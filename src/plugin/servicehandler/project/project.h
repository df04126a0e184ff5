// The project service: keeps the project index of the online devices, answers
// IProject (project_api.h), exports and imports project documents and
// renames presets (command 105).
//
// Initialisation parameter: empty, or a JSON object with the optional key
// "projectDocMaxSize", the largest uncompressed project document an import
// reads (bytes, default 64 MB).
#pragma once

namespace pylora {

void RegisterProjectPlugin();

}  // namespace pylora
