// The unit that builds the precompiled header of server_pch.h.
