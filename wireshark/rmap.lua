-- SPDX-License-Identifier: MIT
-- Wireshark/tshark dissector for SpaceWire RMAP (ECSS-E-ST-50-52C), written for
-- Wireshark 3.6 and later (Lua 5.2).
--
-- It reads
--   * captures of link type 147 (USER0) whose every record starts with a
--     4-byte pseudo-header: version 1, flags (bit 0 direction: 0 received from
--     the link, 1 sent by the host; bits 2-1 end marker: 0 EOP, 1 EEP, 2 none),
--     link number, reserved 0; then the packet as on the link;
--   * SSDTP2 over TCP port 10030 and the GRESB protocol over TCP ports
--     3000-3011 (virtual link n: 3000+2n to the bridge, 3001+2n from it);
--     both ports are preferences (ssdtp2.port, gresb.first_port).
-- Every RMAP field is named under rmap.*, both CRCs are verified, each reply
-- is paired with its command by transaction identifier and logical addresses
-- (with the response time), and what a target would refuse is flagged.
-- Read a file twice (tshark -2) to see commands that got no reply.
--
-- Install: copy this file into ~/.local/lib/wireshark/plugins/ (or load it
-- with tshark -X lua_script:rmap.lua).

local bit = bit32

-- ---- Protocols ------------------------------------------------------------

local spw_proto = Proto("spw", "SpaceWire packet")
local rmap_proto = Proto("rmap", "SpaceWire RMAP")
local ssdtp2_proto = Proto("ssdtp2", "SSDTP2, SpaceWire over TCP")
local gresb_proto = Proto("gresb", "GRESB protocol, SpaceWire over TCP")

local SSDTP2_PORT = 10030
local GRESB_FIRST_PORT, GRESB_VIRTUAL_LINKS = 3000, 6
local PACKET_LIMIT = 16777280  -- a 24-bit data length plus header room
local LOWEST_LOGICAL_ADDRESS = 32

-- ---- Names ----------------------------------------------------------------

local directions = { [0] = "received", [1] = "sent" }
local end_markers = { [0] = "EOP", [1] = "EEP", [2] = "none", [3] = "reserved" }

-- Instruction bits (ECSS-E-ST-50-52C 5.1.3): bit 7 reserved, bit 6 command,
-- bits 5 to 2 the command code (write, verify, reply, increment), bits 1 and 0
-- the reply address length in 4-byte words.
local BIT = {
    RESERVED = 0x80, COMMAND = 0x40, WRITE = 0x20, VERIFY = 0x10, ACKNOWLEDGE = 0x08, INCREMENT = 0x04,
    REPLY_ADDRESS_CODE = 0x03,
}

-- Packet types: the instruction's kind bits, as the packet library gives them.
local KIND = {
    WRITE_COMMAND = 0x60, WRITE_REPLY = 0x20, READ_COMMAND = 0x40, READ_REPLY = 0x00,
    RMW_COMMAND = 0x50, RMW_REPLY = 0x10,
}

-- The status codes the check and the replies use.
local STATUS = {
    SUCCESS = 0, GENERAL_ERROR = 1, UNUSED_PACKET_TYPE = 2, INVALID_KEY = 3, INVALID_DATA_CRC = 4,
    EARLY_EOP = 5, TOO_MUCH_DATA = 6, EARLY_EEP = 7, VERIFY_BUFFER_OVERRUN = 9, NOT_AUTHORISED = 10,
    RMW_DATA_LENGTH = 11, INVALID_TARGET_LOGICAL_ADDRESS = 12,
}

local PROTOCOL_IDENTIFIER = 1
local SHORTEST_PACKET = 8           -- a write reply
local LARGEST_RMW_DATA_LENGTH = 8   -- data and mask of 4 bytes each

local kinds = {
    [KIND.WRITE_COMMAND] = "write command", [KIND.WRITE_REPLY] = "write reply",
    [KIND.READ_COMMAND] = "read command", [KIND.READ_REPLY] = "read reply",
    [KIND.RMW_COMMAND] = "read-modify-write command", [KIND.RMW_REPLY] = "read-modify-write reply",
}

local statuses = {
    [STATUS.SUCCESS] = "success", [STATUS.GENERAL_ERROR] = "general error",
    [STATUS.UNUSED_PACKET_TYPE] = "unused packet type", [STATUS.INVALID_KEY] = "invalid key",
    [STATUS.INVALID_DATA_CRC] = "invalid data CRC", [STATUS.EARLY_EOP] = "early EOP",
    [STATUS.TOO_MUCH_DATA] = "too much data", [STATUS.EARLY_EEP] = "early EEP",
    [STATUS.VERIFY_BUFFER_OVERRUN] = "verify buffer overrun",
    [STATUS.NOT_AUTHORISED] = "command not implemented or not authorised",
    [STATUS.RMW_DATA_LENGTH] = "RMW data length error",
    [STATUS.INVALID_TARGET_LOGICAL_ADDRESS] = "invalid target logical address",
}

-- Command codes: instruction bits 5 to 2 (write, verify, reply, increment),
-- ECSS-E-ST-50-52C table 5-1.
local command_codes = {
    [0x0] = "invalid", [0x1] = "invalid",
    [0x2] = "read, single address", [0x3] = "read, incrementing addresses",
    [0x4] = "invalid", [0x5] = "invalid", [0x6] = "invalid",
    [0x7] = "read-modify-write, incrementing addresses",
    [0x8] = "write, single address, no verify, no reply",
    [0x9] = "write, incrementing, no verify, no reply",
    [0xA] = "write, single address, no verify, reply",
    [0xB] = "write, incrementing, no verify, reply",
    [0xC] = "write, single address, verify, no reply",
    [0xD] = "write, incrementing, verify, no reply",
    [0xE] = "write, single address, verify, reply",
    [0xF] = "write, incrementing, verify, reply",
}

local ssdtp2_flags = {
    [0x00] = "data, ends with EOP", [0x01] = "data, ends with EEP", [0x02] = "data, continues",
    [0x30] = "send time-code", [0x31] = "got time-code", [0x38] = "change transmit speed",
    [0x40] = "register read command", [0x41] = "register read reply",
    [0x50] = "register write command", [0x51] = "register write reply",
}

local gresb_protocols = {
    [0] = "SpaceWire packet", [1] = "set configuration", [2] = "get configuration", [3] = "send time-code",
}

-- ---- Fields ---------------------------------------------------------------

local f = {
    -- the capture's pseudo-header and the SpaceWire packet around RMAP
    version = ProtoField.uint8("spw.version", "Pseudo-header version"),
    flags = ProtoField.uint8("spw.flags", "Flags", base.HEX),
    dir = ProtoField.uint8("spw.dir", "Direction", base.DEC, directions, 0x01),
    end_marker = ProtoField.uint8("spw.end", "End marker", base.DEC, end_markers, 0x06),
    flags_reserved = ProtoField.uint8("spw.flags.reserved", "Reserved flag bits", base.HEX, nil, 0xF8),
    link = ProtoField.uint8("spw.link", "Link"),
    header_reserved = ProtoField.uint8("spw.reserved", "Reserved", base.HEX),
    path = ProtoField.bytes("spw.path", "Path address"),
    protocol = ProtoField.uint8("spw.protocol", "Protocol identifier"),
    spw_data = ProtoField.bytes("spw.data", "Packet bytes"),
    problem = ProtoField.string("spw.problem", "Malformed"),

    tla = ProtoField.uint8("rmap.tla", "Target logical address", base.HEX),
    protocol_id = ProtoField.uint8("rmap.protocol", "Protocol identifier"),
    instruction = ProtoField.uint8("rmap.instruction", "Instruction", base.HEX),
    i_reserved = ProtoField.uint8("rmap.instruction.reserved", "Reserved bit", base.DEC, nil, 0x80),
    i_command = ProtoField.bool("rmap.command", "Command", 8, { "command", "reply" }, 0x40),
    i_write = ProtoField.bool("rmap.write", "Write", 8, nil, 0x20),
    i_verify = ProtoField.bool("rmap.verify", "Verify before write", 8, nil, 0x10),
    i_ack = ProtoField.bool("rmap.ack", "Reply (acknowledge)", 8, nil, 0x08),
    i_increment = ProtoField.bool("rmap.increment", "Increment address", 8, nil, 0x04),
    i_reply_length = ProtoField.uint8("rmap.reply_address_length", "Reply address length (words)", base.DEC, nil, 0x03),
    type = ProtoField.uint8("rmap.type", "Packet type", base.HEX, kinds),
    command_code = ProtoField.uint8("rmap.command_code", "Command code", base.HEX, command_codes),
    key = ProtoField.uint8("rmap.key", "Key", base.HEX),
    status = ProtoField.uint8("rmap.status", "Status", base.DEC, statuses),
    reply_address = ProtoField.bytes("rmap.reply_address", "Reply address"),
    ila = ProtoField.uint8("rmap.ila", "Initiator logical address", base.HEX),
    tid = ProtoField.uint16("rmap.tid", "Transaction identifier"),
    extended_address = ProtoField.uint8("rmap.extended_address", "Extended address", base.HEX),
    address = ProtoField.uint32("rmap.address", "Address", base.HEX),
    data_length = ProtoField.uint24("rmap.data_length", "Data length"),
    reserved = ProtoField.uint8("rmap.reserved", "Reserved", base.HEX),
    header_crc = ProtoField.uint8("rmap.header_crc", "Header CRC", base.HEX),
    header_crc_good = ProtoField.bool("rmap.header_crc.good", "Header CRC good"),
    data = ProtoField.bytes("rmap.data", "Data"),
    mask = ProtoField.bytes("rmap.mask", "Mask"),
    data_crc = ProtoField.uint8("rmap.data_crc", "Data CRC", base.HEX),
    data_crc_good = ProtoField.bool("rmap.data_crc.good", "Data CRC good"),
    trailing = ProtoField.bytes("rmap.trailing", "Bytes after the packet's end"),
    verdict = ProtoField.uint8("rmap.verdict", "Verdict", base.DEC, statuses),
    reply_in = ProtoField.framenum("rmap.reply_in", "Reply in", base.NONE, frametype.RESPONSE),
    command_in = ProtoField.framenum("rmap.command_in", "Command in", base.NONE, frametype.REQUEST),
    time = ProtoField.relative_time("rmap.time", "Response time"),
    unanswered = ProtoField.bool("rmap.unanswered", "Command got no reply"),
    unsolicited = ProtoField.bool("rmap.unsolicited", "Reply answers no command"),

    ssdtp2_flag = ProtoField.uint8("ssdtp2.flag", "Flag", base.HEX, ssdtp2_flags),
    ssdtp2_reserved = ProtoField.uint8("ssdtp2.reserved", "Reserved", base.HEX),
    ssdtp2_length = ProtoField.uint64("ssdtp2.length", "Payload length"),
    ssdtp2_timecode = ProtoField.uint8("ssdtp2.timecode", "Time-code", base.HEX),
    ssdtp2_payload = ProtoField.bytes("ssdtp2.payload", "Payload"),
    gresb_protocol = ProtoField.uint8("gresb.protocol", "Protocol", base.DEC, gresb_protocols),
    gresb_flags = ProtoField.uint8("gresb.flags", "Flags", base.HEX),
    gresb_eep = ProtoField.bool("gresb.eep", "Ended by EEP", 8, nil, 0x80),
    gresb_truncated = ProtoField.bool("gresb.truncated", "Truncated by the bridge", 8, nil, 0x40),
    gresb_length = ProtoField.uint24("gresb.length", "Data length"),
    gresb_payload = ProtoField.bytes("gresb.payload", "Payload"),
    register = ProtoField.string("rmap.register", "Register"),
}

local e = {
    malformed = ProtoExpert.new("spw.expert.malformed", "Malformed record", expert.group.MALFORMED, expert.severity.ERROR),
    eep = ProtoExpert.new("spw.expert.eep", "Packet ended by EEP", expert.group.MALFORMED, expert.severity.WARN),
    open = ProtoExpert.new("spw.expert.open", "Packet has no end marker yet", expert.group.MALFORMED, expert.severity.WARN),
    not_rmap = ProtoExpert.new("spw.expert.not_rmap", "Not an RMAP packet", expert.group.PROTOCOL, expert.severity.NOTE),
    header_crc = ProtoExpert.new("rmap.expert.header_crc", "Header CRC wrong", expert.group.CHECKSUM, expert.severity.ERROR),
    data_crc = ProtoExpert.new("rmap.expert.data_crc", "Data CRC wrong", expert.group.CHECKSUM, expert.severity.ERROR),
    rejected = ProtoExpert.new("rmap.expert.rejected", "Packet fails its check", expert.group.MALFORMED, expert.severity.ERROR),
    invalid_code = ProtoExpert.new("rmap.expert.invalid_command_code", "Invalid command code", expert.group.PROTOCOL, expert.severity.WARN),
    error_status = ProtoExpert.new("rmap.expert.error_status", "Reply reports an error", expert.group.RESPONSE_CODE, expert.severity.WARN),
    no_reply = ProtoExpert.new("rmap.expert.no_reply", "No reply", expert.group.SEQUENCE, expert.severity.WARN),
    no_command = ProtoExpert.new("rmap.expert.no_command", "Reply without a command", expert.group.SEQUENCE, expert.severity.WARN),
    framing = ProtoExpert.new("ssdtp2.expert.framing", "Stream out of step", expert.group.MALFORMED, expert.severity.ERROR),
    gresb_framing = ProtoExpert.new("gresb.expert.framing", "Stream out of step", expert.group.MALFORMED, expert.severity.ERROR),
}
spw_proto.experts = { e.malformed, e.eep, e.open, e.not_rmap }
rmap_proto.experts = { e.header_crc, e.data_crc, e.rejected, e.invalid_code, e.error_status, e.no_reply, e.no_command }
ssdtp2_proto.experts = { e.framing }
gresb_proto.experts = { e.gresb_framing }

-- Each protocol registers the fields under its own name.
local spw_fields, rmap_fields, ssdtp2_fields, gresb_fields = {}, {}, {}, {}
for name, field in pairs(f) do
    local group = rmap_fields
    if ({ version = 1, flags = 1, dir = 1, end_marker = 1, flags_reserved = 1, link = 1, header_reserved = 1,
          path = 1, protocol = 1, spw_data = 1, problem = 1 })[name] then
        group = spw_fields
    elseif name:match("^ssdtp2_") then
        group = ssdtp2_fields
    elseif name:match("^gresb_") then
        group = gresb_fields
    end
    table.insert(group, field)
end
spw_proto.fields = spw_fields
rmap_proto.fields = rmap_fields
ssdtp2_proto.fields = ssdtp2_fields
gresb_proto.fields = gresb_fields

-- ---- CRC ------------------------------------------------------------------

-- The RMAP CRC-8 (ECSS-E-ST-50-52C 5.2): reflected, polynomial x^8 + x^2 + x + 1.
local crc_table = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        if bit.band(c, 1) ~= 0 then c = bit.bxor(bit.rshift(c, 1), 0xE0) else c = bit.rshift(c, 1) end
    end
    crc_table[i] = c
end

-- The bytes come out as one Lua string, read in runs of 256: one call into
-- Wireshark per run instead of one per byte. A packet asks for the same CRC
-- more than once (verdict, then the tree): its results are kept until the
-- next packet (dissect_rmap starts each with an empty memo).
local crc_memo = {}

local function crc8(tvb, offset, length)
    if length <= 0 then return 0 end
    local key = offset * 16777216 + length
    local known = crc_memo[key]
    if known ~= nil then return known end
    local raw = tvb:raw(offset, length)
    local c = 0
    for first = 1, length, 256 do
        local run = { raw:byte(first, math.min(first + 255, length)) }
        for i = 1, #run do c = crc_table[bit.bxor(c, run[i])] end
    end
    crc_memo[key] = c
    return c
end

-- ---- Pairing --------------------------------------------------------------
-- Done on the first pass only; later passes read what it found. Packets are
-- named "frame:index", since a TCP segment may carry several.

local waiting, partners = {}, {}
local current_frame, packet_index = -1, 0

local function partner_of(id)
    local p = partners[id]
    if p == nil then p = {}; partners[id] = p end
    return p
end

local function rel_ns(pinfo)
    return math.floor(pinfo.rel_ts * 1e9 + 0.5)
end

local function pair_command(id, pinfo, key, expects_reply, access)
    if not expects_reply then return end
    partner_of(id).expects = true
    local earlier = waiting[key]
    if earlier ~= nil then partner_of(earlier.id).superseded = true end
    waiting[key] = { id = id, frame = pinfo.number, ns = rel_ns(pinfo), access = access }
end

local function pair_reply(id, pinfo, key)
    local command = waiting[key]
    if command == nil then
        partner_of(id).unsolicited = true
        return
    end
    waiting[key] = nil
    partner_of(command.id).reply_frame = pinfo.number
    local p = partner_of(id)
    p.command_frame = command.frame
    p.ns = rel_ns(pinfo) - command.ns
    p.access = command.access  -- where the command acted, for a register map
end

local function nstime(ns)
    local negative = ns < 0
    if negative then ns = -ns end
    local seconds = math.floor(ns / 1e9)
    local t = NSTime.new(seconds, ns - seconds * 1e9)
    if negative then t = -t end
    return t
end

function rmap_proto.init()
    waiting, partners = {}, {}
    current_frame, packet_index = -1, 0
end

-- ---- RMAP -----------------------------------------------------------------

local function u8(tvb, offset) return tvb:range(offset, 1):uint() end
local function u24(tvb, offset) return tvb:range(offset, 3):uint() end

-- Every kind opens with a logical address, the protocol identifier and the instruction.
local PROTOCOL_AT, INSTRUCTION_AT = 1, 2

-- The one description of where each field lies, from the first logical
-- address on: the verdict, the tree and the pairing all read it. A command's
-- fields after its reply address field move by that field's length.
local LAYOUT = {
    command = { tla = 0, key = 3, reply_address = 4, ila = 4, tid = 5, extended_address = 7, address = 8,
                data_length = 12, header_crc = 15, header = 16 },
    write_reply = { ila = 0, status = 3, tla = 4, tid = 5, header_crc = 7, header = 8 },
    reply = { ila = 0, status = 3, tla = 4, tid = 5, reserved = 7, data_length = 8, header_crc = 11, header = 12 },
}
local AFTER_REPLY_ADDRESS = {
    ila = true, tid = true, extended_address = true, address = true, data_length = true, header_crc = true, header = true,
}

-- With bit 5 (write) set, bit 4 is the verify flag; without it, bit 4 marks a
-- read-modify-write. Flags and the reply address code never count.
local function kind_of(instruction)
    local kind_bits = bit.band(instruction, BIT.WRITE) ~= 0 and (BIT.COMMAND + BIT.WRITE) or (BIT.COMMAND + BIT.VERIFY)
    return bit.band(instruction, kind_bits)
end

local function command_code_of(instruction) return bit.band(bit.rshift(instruction, 2), 0x0F) end

local function valid_rmw_length(d) return d <= LARGEST_RMW_DATA_LENGTH and d % 2 == 0 end

-- The kind's fields and their offsets for an instruction byte, worked out once per byte.
local layouts = {}
local function layout_of(instruction)
    local known = layouts[instruction]
    if known ~= nil then return known end
    local type = kind_of(instruction)
    local command = bit.band(instruction, BIT.COMMAND) ~= 0
    local r = command and 4 * bit.band(instruction, BIT.REPLY_ADDRESS_CODE) or 0
    local l = { type = type, command = command, r = r,
                carries_data = type ~= KIND.READ_COMMAND and type ~= KIND.WRITE_REPLY }
    local base = command and LAYOUT.command or (type == KIND.WRITE_REPLY and LAYOUT.write_reply or LAYOUT.reply)
    for name, offset in pairs(base) do
        l[name] = (command and AFTER_REPLY_ADDRESS[name]) and offset + r or offset
    end
    layouts[instruction] = l
    return l
end

-- The verdict of the packet library's structural check, the same tests in
-- the same order, so both tools agree on every packet.
local function judge(tvb)
    local n = tvb:len()
    if n < SHORTEST_PACKET then return STATUS.UNUSED_PACKET_TYPE, nil end
    local instruction = u8(tvb, INSTRUCTION_AT)
    local l = layout_of(instruction)
    if u8(tvb, PROTOCOL_AT) ~= PROTOCOL_IDENTIFIER then return STATUS.GENERAL_ERROR, l.type end
    if bit.band(instruction, BIT.RESERVED) ~= 0 then return STATUS.UNUSED_PACKET_TYPE, l.type end
    if l.reserved ~= nil and u8(tvb, l.reserved) ~= 0 then return STATUS.GENERAL_ERROR, l.type end
    if n < l.header then return STATUS.EARLY_EOP, l.type end
    local d = l.data_length and u24(tvb, l.data_length) or 0
    if l.carries_data and n < l.header + d + 1 then return STATUS.EARLY_EOP, l.type end
    if u8(tvb, l.tla) < LOWEST_LOGICAL_ADDRESS then return STATUS.INVALID_TARGET_LOGICAL_ADDRESS, l.type end
    if u8(tvb, l.ila) < LOWEST_LOGICAL_ADDRESS then return STATUS.GENERAL_ERROR, l.type end
    if crc8(tvb, 0, l.header_crc) ~= u8(tvb, l.header_crc) then return STATUS.GENERAL_ERROR, l.type end
    if l.carries_data and d > 0 and crc8(tvb, l.header, d) ~= u8(tvb, l.header + d) then
        return STATUS.INVALID_DATA_CRC, l.type
    end
    if l.type == KIND.RMW_COMMAND and not valid_rmw_length(d) then return STATUS.RMW_DATA_LENGTH, l.type end
    return STATUS.SUCCESS, l.type
end

-- Adds a field when its bytes were captured; returns the item or nil.
local function add_if(tree, tvb, field, offset, length)
    if offset + length <= tvb:len() and length > 0 then return tree:add(field, tvb:range(offset, length)) end
    return nil
end

local function add_crc(tree, tvb, field, good_field, expert_info, offset, start, length, name)
    local item = add_if(tree, tvb, field, offset, 1)
    if item == nil then return end
    local good = crc8(tvb, start, length) == u8(tvb, offset)
    item:add(good_field, good):set_generated()
    if not good then
        item:add_proto_expert_info(expert_info, string.format("%s wrong: 0x%02X, expected 0x%02X", name,
            u8(tvb, offset), crc8(tvb, start, length)))
        item:append_text(" [wrong]")
    else
        item:append_text(" [good]")
    end
end

local function describe_instruction(tree, tvb)
    local item = add_if(tree, tvb, f.instruction, INSTRUCTION_AT, 1)
    if item == nil then return nil end
    local range = tvb:range(INSTRUCTION_AT, 1)
    for _, field in ipairs({ f.i_reserved, f.i_command, f.i_write, f.i_verify, f.i_ack, f.i_increment, f.i_reply_length }) do
        item:add(field, range)
    end
    return u8(tvb, INSTRUCTION_AT)
end

-- Data, mask and data CRC after a header of `header` bytes declaring d bytes.
local function describe_data(tree, tvb, header, d, rmw_command)
    local n = tvb:len()
    local present = math.min(d, math.max(0, n - header))
    if rmw_command and valid_rmw_length(d) then
        add_if(tree, tvb, f.data, header, math.min(present, d / 2))
        if present > d / 2 then add_if(tree, tvb, f.mask, header + d / 2, present - d / 2) end
    else
        add_if(tree, tvb, f.data, header, present)
    end
    if header + d < n and d > 0 then
        add_crc(tree, tvb, f.data_crc, f.data_crc_good, e.data_crc, header + d, header, d, "Data CRC")
    elseif header + d < n then
        -- With no data there is no data CRC to examine, whatever its byte holds.
        tree:add(tvb:range(header + d, 1), string.format("Data CRC byte: 0x%02X (not examined: no data)", u8(tvb, header + d)))
    end
    if header + d + 1 < n then add_if(tree, tvb, f.trailing, header + d + 1, n - header - d - 1) end
end

local function describe_command(tree, tvb, l, instruction)
    local n = tvb:len()
    add_if(tree, tvb, f.key, l.key, 1)
    if l.r > 0 then add_if(tree, tvb, f.reply_address, l.reply_address, math.min(l.r, math.max(0, n - l.reply_address))) end
    add_if(tree, tvb, f.ila, l.ila, 1)
    add_if(tree, tvb, f.tid, l.tid, 2)
    add_if(tree, tvb, f.extended_address, l.extended_address, 1)
    add_if(tree, tvb, f.address, l.address, 4)
    add_if(tree, tvb, f.data_length, l.data_length, 3)
    add_crc(tree, tvb, f.header_crc, f.header_crc_good, e.header_crc, l.header_crc, 0, l.header_crc, "Header CRC")
    if n >= l.header and l.type ~= KIND.READ_COMMAND then
        describe_data(tree, tvb, l.header, u24(tvb, l.data_length), l.type == KIND.RMW_COMMAND)
    elseif n > l.header then
        add_if(tree, tvb, f.trailing, l.header, n - l.header)
    end
    local code = command_code_of(instruction)
    local item = tree:add(f.command_code, code)
    item:set_generated()
    if command_codes[code] == "invalid" then
        item:add_proto_expert_info(e.invalid_code, string.format("Invalid command code 0x%X (ECSS-E-ST-50-52C table 5-1)", code))
    end
end

local function describe_reply(tree, tvb, l)
    local n = tvb:len()
    local item = add_if(tree, tvb, f.status, l.status, 1)
    if item ~= nil and u8(tvb, l.status) ~= STATUS.SUCCESS then
        item:add_proto_expert_info(e.error_status, "Reply reports an error: " .. (statuses[u8(tvb, l.status)] or "unknown status"))
    end
    add_if(tree, tvb, f.tla, l.tla, 1)
    add_if(tree, tvb, f.tid, l.tid, 2)
    if l.reserved ~= nil then add_if(tree, tvb, f.reserved, l.reserved, 1) end
    if l.data_length ~= nil then add_if(tree, tvb, f.data_length, l.data_length, 3) end
    add_crc(tree, tvb, f.header_crc, f.header_crc_good, e.header_crc, l.header_crc, 0, l.header_crc, "Header CRC")
    if not l.carries_data then
        if n > l.header then add_if(tree, tvb, f.trailing, l.header, n - l.header) end
    elseif n >= l.header then
        describe_data(tree, tvb, l.header, u24(tvb, l.data_length), false)
    end
end

-- The transaction a packet belongs to, for a packet whose header passed:
-- its identifier and both logical addresses, wherever its kind keeps them.
local function transaction_key(tvb, l)
    return string.format("%d:%d:%d", tvb:range(l.tid, 2):uint(), u8(tvb, l.ila), u8(tvb, l.tla))
end

local function describe_pairing(tree, pinfo, id, command)
    local p = partners[id]
    if p == nil then return end
    if p.reply_frame ~= nil then tree:add(f.reply_in, p.reply_frame):set_generated() end
    if p.command_frame ~= nil then
        tree:add(f.command_in, p.command_frame):set_generated()
        tree:add(f.time, nstime(p.ns)):set_generated()
    end
    if p.unsolicited then
        local item = tree:add(f.unsolicited, true)
        item:set_generated()
        item:add_proto_expert_info(e.no_command, "Reply answers no command seen")
    end
    -- Known only once the whole capture has been read.
    if command and p.expects and p.reply_frame == nil and (p.superseded or pinfo.visited) then
        local item = tree:add(f.unanswered, true)
        item:set_generated()
        item:add_proto_expert_info(e.no_reply, "Command got no reply")
    end
end

-- ---- Registers by name ------------------------------------------------------
-- With the preference rmap.regmap naming a table written by `rmap regmap lua`,
-- each packet names the registers it reaches, with their field values where it
-- carries them (a reply through its command's address), as rmap decode --map.

local regmap = nil
local MOST_REGISTERS = 16

-- Bit i of a register value held as its low and high 32-bit halves.
local function bit_of(lo, hi, i)
    local word = i < 32 and lo or hi
    return math.floor(word / 2 ^ (i % 32)) % 2
end

local function field_text(field, lo, hi)
    local value = 0
    for i = field.msb, field.lsb, -1 do value = value * 2 + bit_of(lo, hi, i) end
    local name = field.values and field.values[value]
    if name ~= nil then return string.format("%s=%s(%d)", field.name, name, value) end
    return field.name .. "=" .. (value < 10 and tostring(value) or string.format("0x%x", value))
end

-- The register value in range (its width of bytes, in its byte order): its halves and its hex.
local function value_of(reg, range)
    local lo, hi = 0, 0
    for i = 0, reg.width - 1 do
        local byte = range:range(reg.little_endian and i or reg.width - 1 - i, 1):uint()
        if i < 4 then lo = lo + byte * 2 ^ (8 * i) else hi = hi + byte * 2 ^ (8 * (i - 4)) end
    end
    return lo, hi, reg.width == 8 and string.format("0x%08x%08x", hi, lo) or string.format("0x%0" .. 2 * reg.width .. "x", lo)
end

-- The value with every field, as rmap decode --map writes it.
local function value_text(reg, range)
    local lo, hi, text = value_of(reg, range)
    for _, field in ipairs(reg.fields) do text = text .. " " .. field_text(field, lo, hi) end
    return text
end

-- Register elements overlapping [first, last], in address order, at most MOST_REGISTERS + 1.
local function registers_in(first, last)
    local found = {}
    for _, reg in ipairs(regmap.registers) do
        local from = first < reg.address + reg.width and 0 or math.ceil((first - reg.address - reg.width + 1) / reg.stride)
        for element = from, reg.count - 1 do
            local at = reg.address + element * reg.stride
            if at > last or #found > 4 * MOST_REGISTERS then break end
            found[#found + 1] = { reg = reg, element = element, address = at }
        end
    end
    table.sort(found, function(a, b) return a.address < b.address end)
    return found
end

-- access: the address the packet acts on, whether it increments, and how many bytes.
-- data: the range of the values the packet carries (nil for none); mask: a read-modify-write command's.
local function describe_registers(tree, access, data, mask)
    if regmap == nil or access == nil then return nil end
    local length = data ~= nil and data:len() or access.length
    local last = access.address + (access.increment and math.max(length, 1) - 1 or 0)
    local names = {}
    for index, hit in ipairs(registers_in(access.address, last)) do
        if index > MOST_REGISTERS then
            tree:add(f.register, "and more"):set_generated()
            break
        end
        local name = hit.reg.name .. (hit.reg.count > 1 and string.format("[%d]", hit.element) or "")
        local text = name
        local offset = hit.address - access.address
        local whole = offset >= 0 and hit.address + hit.reg.width - 1 <= last
        if data ~= nil and access.increment and whole then
            text = text .. " = " .. value_text(hit.reg, data:range(offset, hit.reg.width))
            if mask ~= nil then
                local _, _, bits = value_of(hit.reg, mask:range(offset, hit.reg.width))
                text = text .. " (mask " .. bits .. ")"
            end
        end
        tree:add(f.register, text):set_generated()
        names[#names + 1] = text
    end
    return #names > 0 and table.concat(names, "; ") or nil
end

function rmap_proto.prefs_changed()
    regmap = nil
    local path = rmap_proto.prefs.regmap
    if path == nil or path == "" then return end
    local ok, loaded = pcall(dofile, path)
    if ok and type(loaded) == "table" and type(loaded.registers) == "table" then
        regmap = loaded
    else
        report_failure("rmap.regmap: cannot load " .. path .. ": " .. tostring(loaded))
    end
end

local function next_packet_id(pinfo)
    if pinfo.number ~= current_frame then current_frame, packet_index = pinfo.number, 0 end
    packet_index = packet_index + 1
    return pinfo.number .. ":" .. packet_index
end

-- tvb starts at the target (command) or initiator (reply) logical address.
local function dissect_rmap(tvb, pinfo, tree)
    crc_memo = {}
    local id = next_packet_id(pinfo)
    local n = tvb:len()
    local subtree = tree:add(rmap_proto, tvb:range(0, n))
    local verdict, type = judge(tvb)
    local instruction = (n > INSTRUCTION_AT) and u8(tvb, INSTRUCTION_AT) or nil
    local l = instruction ~= nil and layout_of(instruction) or nil
    local command = l ~= nil and l.command
    if command then add_if(subtree, tvb, f.tla, 0, 1) else add_if(subtree, tvb, f.ila, 0, 1) end
    add_if(subtree, tvb, f.protocol_id, PROTOCOL_AT, 1)
    describe_instruction(subtree, tvb)
    if type ~= nil then subtree:add(f.type, type):set_generated() end
    if instruction ~= nil and bit.band(instruction, BIT.RESERVED) == 0 then
        if command then describe_command(subtree, tvb, l, instruction) else describe_reply(subtree, tvb, l) end
    end
    local verdict_item = subtree:add(f.verdict, verdict)
    verdict_item:set_generated()
    if verdict ~= STATUS.SUCCESS then
        verdict_item:add_proto_expert_info(e.rejected, "Packet fails its check: " .. statuses[verdict])
    end

    local pairable = verdict == STATUS.SUCCESS or verdict == STATUS.INVALID_DATA_CRC or verdict == STATUS.RMW_DATA_LENGTH
    local access, data, mask = nil, nil, nil
    if pairable and command then
        local length = u24(tvb, l.data_length)
        if l.type == KIND.RMW_COMMAND then length = length / 2 end
        access = { address = u8(tvb, l.extended_address) * 2 ^ 32 + tvb:range(l.address, 4):uint(),
                   increment = bit.band(instruction, BIT.INCREMENT) ~= 0, length = length }
    end
    if verdict == STATUS.SUCCESS and l.carries_data then
        local length = u24(tvb, l.data_length)
        if l.type == KIND.RMW_COMMAND then length = length / 2 end
        if length > 0 then data = tvb:range(l.header, length) end
        if length > 0 and l.type == KIND.RMW_COMMAND then mask = tvb:range(l.header + length, length) end
    end
    if pairable and not pinfo.visited then
        local key = transaction_key(tvb, l)
        if command then
            pair_command(id, pinfo, key, bit.band(instruction, BIT.ACKNOWLEDGE) ~= 0, access)
        else
            pair_reply(id, pinfo, key)
        end
    end
    if pairable then describe_pairing(subtree, pinfo, id, command) end
    local registers = nil
    if pairable then
        if not command then access = partners[id] and partners[id].access end
        registers = describe_registers(subtree, access, data, mask)
    end

    local summary = kinds[type or -1] or "RMAP packet"
    summary = summary:sub(1, 1):upper() .. summary:sub(2)
    if pairable then
        summary = summary .. string.format(", TID %d", tvb:range(l.tid, 2):uint())
        if command then summary = summary .. string.format(", address 0x%08X", tvb:range(l.address, 4):uint()) end
        local status = not command and u8(tvb, l.status) or STATUS.SUCCESS
        if status ~= STATUS.SUCCESS then summary = summary .. ", status " .. (statuses[status] or status) end
    end
    if verdict ~= STATUS.SUCCESS then summary = summary .. " [" .. statuses[verdict] .. "]" end
    if registers ~= nil then summary = summary .. ", " .. registers end
    subtree:append_text(": " .. summary)
    pinfo.cols.protocol = "RMAP"
    return summary
end

-- ---- SpaceWire packet -----------------------------------------------------

-- A packet as the link carried it: path bytes, then (for RMAP) the header.
-- info: direction, end marker, link, generated (fields not read from bytes).
-- spw_tree takes the SpaceWire fields, tree the RMAP packet.
local function dissect_spacewire(tvb, pinfo, tree, spw_tree, info)
    local n = tvb:len()
    local path = 0
    while path < n and u8(tvb, path) < LOWEST_LOGICAL_ADDRESS do path = path + 1 end
    if path > 0 then spw_tree:add(f.path, tvb:range(0, path)) end
    if info.end_marker == 1 then spw_tree:add_proto_expert_info(e.eep, "Packet ended by EEP") end
    if info.end_marker == 2 then spw_tree:add_proto_expert_info(e.open, "Packet has no end marker yet") end
    local summary
    if n - path >= 2 then spw_tree:add(f.protocol, tvb:range(path + 1, 1)) end
    if n - path >= 2 and u8(tvb, path + PROTOCOL_AT) == PROTOCOL_IDENTIFIER then
        summary = dissect_rmap(tvb:range(path):tvb(), pinfo, tree)
    else
        if n > path then spw_tree:add(f.spw_data, tvb:range(path, n - path)) end
        if n - path >= 2 then
            spw_tree:add_proto_expert_info(e.not_rmap, string.format("Protocol identifier %d: not RMAP", u8(tvb, path + 1)))
        end
        pinfo.cols.protocol = "SpW"
        summary = string.format("SpaceWire packet, %d bytes", n)
    end
    if info.end_marker ~= 0 then summary = summary .. ", ended by " .. end_markers[info.end_marker] end
    return summary
end

local function add_problem(tree, text)
    local item = tree:add(f.problem, text)
    item:set_generated()
    item:add_proto_expert_info(e.malformed, text)
end

-- Records of link type 147: the pseudo-header, then the packet.
function spw_proto.dissector(tvb, pinfo, tree)
    current_frame = -1
    pinfo.cols.protocol = "SpW"
    -- The record's own lengths: the tvb's are already reconciled.
    local n, whole = pinfo.caplen, pinfo.len
    local subtree = n > 0 and tree:add(spw_proto, tvb:range(0, n)) or tree:add(spw_proto)
    -- The checks run in the order the rmap tool runs them, so the two list
    -- the same problems in the same order.
    if n > whole then
        add_problem(subtree, string.format("captured length %d exceeds the original length %d", n, whole))
    elseif n < whole then
        add_problem(subtree, string.format("truncated: %d of %d bytes captured", n, whole))
    end
    if n < 4 then
        add_problem(subtree, string.format("record of %d bytes ends inside the 4-byte pseudo-header", n))
        pinfo.cols.info = "Malformed record"
        return
    end
    subtree:add(f.version, tvb:range(0, 1))
    if u8(tvb, 0) ~= 1 then
        add_problem(subtree, string.format("pseudo-header version %d is not 1", u8(tvb, 0)))
        pinfo.cols.info = "Malformed record"
        return
    end
    local flags = tvb:range(1, 1)
    local flags_item = subtree:add(f.flags, flags)
    flags_item:add(f.dir, flags)
    flags_item:add(f.end_marker, flags)
    flags_item:add(f.flags_reserved, flags)
    subtree:add(f.link, tvb:range(2, 1))
    subtree:add(f.header_reserved, tvb:range(3, 1))
    local end_marker = bit.rshift(bit.band(flags:uint(), 0x06), 1)
    if end_marker == 3 then add_problem(subtree, "end marker code 3 is reserved") end
    if bit.band(flags:uint(), 0xF8) ~= 0 then add_problem(subtree, "reserved flag bits are set") end
    if u8(tvb, 3) ~= 0 then add_problem(subtree, "reserved pseudo-header byte is not 0") end
    local direction = bit.band(flags:uint(), 0x01)
    subtree:append_text(string.format(", %s, link %d, %s", directions[direction], u8(tvb, 2), end_markers[end_marker]))
    local summary = "SpaceWire packet, no bytes"
    if n > 4 then
        summary = dissect_spacewire(tvb:range(4):tvb(), pinfo, tree, subtree, { end_marker = end_marker })
    end
    pinfo.cols.info = string.format("%s %s", direction == 1 and "→" or "←", summary)
end

-- ---- SpaceWire over TCP ---------------------------------------------------
-- Each TCP direction's stream is cut into frames by dissect_tcp_pdus. SSDTP2
-- fragments (flag 0x02) are joined here, per direction, on the first pass;
-- the finished packet is kept under its frame and index for later passes.

local pieces, finished = {}, {}
local current_tcp_frame, pdu_index = -1, 0

function ssdtp2_proto.init()
    pieces, finished = {}, {}
    current_tcp_frame, pdu_index = -1, 0
end

local function stream_key(pinfo)
    return tostring(pinfo.src) .. ":" .. pinfo.src_port .. ">" .. tostring(pinfo.dst) .. ":" .. pinfo.dst_port
end

local function next_pdu(pinfo)
    if pinfo.number ~= current_tcp_frame then current_tcp_frame, pdu_index = pinfo.number, 0 end
    pdu_index = pdu_index + 1
    return pinfo.number .. ":" .. pdu_index
end

-- The generated fields every packet gets, as a capture record would carry them.
local function add_packet_info(tree, direction, end_marker, link)
    tree:add(f.dir, direction):set_generated()
    -- The field is a bit field of the flags byte: its value goes in at its bits.
    tree:add(f.end_marker, end_marker * 2):set_generated()
    tree:add(f.link, link):set_generated()
end

-- Joins a data frame's payload to its stream's packet; returns the finished
-- packet's bytes (a ByteArray) when this frame ends it.
local function join_piece(pinfo, id, payload, ends)
    if pinfo.visited then return finished[id] end
    local key = stream_key(pinfo)
    local so_far = pieces[key]
    local packet = so_far and (so_far .. payload) or payload
    if packet:len() > PACKET_LIMIT then
        pieces[key] = nil
        return nil
    end
    if not ends then
        pieces[key] = packet
        return nil
    end
    pieces[key] = nil
    finished[id] = packet
    return packet
end

local function show_packet(bytes, pinfo, tree, direction, end_marker, link)
    local spw_tree = tree:add(spw_proto)
    spw_tree:append_text(string.format(", %s, link %d, %s", directions[direction], link, end_markers[end_marker]))
    add_packet_info(spw_tree, direction, end_marker, link)
    local summary = "SpaceWire packet, no bytes"
    if bytes:len() > 0 then
        summary = dissect_spacewire(bytes:tvb("SpaceWire packet"), pinfo, tree, spw_tree, { end_marker = end_marker })
    end
    return summary
end

local function append_info(pinfo, text)
    if pdu_index > 1 then pinfo.cols.info:append(" | " .. text) else pinfo.cols.info = text end
end

local function ssdtp2_length(tvb, offset)
    -- Ten bytes, big-endian; anything beyond 32 bits is out of any limit.
    if tvb:range(offset + 2, 6):uint64() ~= UInt64(0) then return nil end
    return tvb:range(offset + 8, 4):uint()
end

local function ssdtp2_pdu_length(tvb, pinfo, offset)
    if tvb:len() - offset < 12 then return tvb:len() - offset end
    local length = ssdtp2_length(tvb, offset)
    local flag = u8(tvb, offset)
    if length == nil or length > PACKET_LIMIT or ssdtp2_flags[flag] == nil then
        return tvb:len() - offset  -- out of step: the rest of the segment is shown as such
    end
    return 12 + length
end

local function ssdtp2_pdu(tvb, pinfo, tree)
    local id = next_pdu(pinfo)
    pinfo.cols.protocol = "SSDTP2"
    local subtree = tree:add(ssdtp2_proto, tvb:range(0, tvb:len()))
    if tvb:len() < 12 then
        subtree:add_proto_expert_info(e.framing, "Frame header cut short")
        return tvb:len()
    end
    local flag = u8(tvb, 0)
    subtree:add(f.ssdtp2_flag, tvb:range(0, 1))
    subtree:add(f.ssdtp2_reserved, tvb:range(1, 1))
    local length = ssdtp2_length(tvb, 0)
    subtree:add(f.ssdtp2_length, tvb:range(2, 10), UInt64(length or 0))
    if ssdtp2_flags[flag] == nil or length == nil or length > PACKET_LIMIT or 12 + length > tvb:len() then
        subtree:add_proto_expert_info(e.framing, "Unknown flag or impossible length: the stream is out of step")
        append_info(pinfo, "SSDTP2 stream out of step")
        return tvb:len()
    end
    local payload = length > 0 and tvb:range(12, length) or nil
    if payload ~= nil then subtree:add(f.ssdtp2_payload, payload) end
    -- To the port the dissector was found by (10030, or one chosen with Decode As): sent by the host.
    local direction = pinfo.dst_port == pinfo.match_uint and 1 or 0
    if flag <= 0x02 then
        local bytes = join_piece(pinfo, id, payload and payload:bytes() or ByteArray.new(), flag ~= 0x02)
        if flag == 0x02 then
            append_info(pinfo, "SSDTP2 fragment")
        elseif bytes ~= nil then
            append_info(pinfo, show_packet(bytes, pinfo, tree, direction, flag, 0))
        end
    elseif (flag == 0x30 or flag == 0x31) and length == 2 then
        subtree:add(f.ssdtp2_timecode, tvb:range(12, 1))
        append_info(pinfo, string.format("Time-code 0x%02X", u8(tvb, 12)))
    else
        append_info(pinfo, "SSDTP2 " .. ssdtp2_flags[flag])
    end
    return tvb:len()
end

-- A segment cut by the snapshot length lacks bytes the stream needs: it is
-- shown as such, not reassembled.
local function cut_segment(tvb, tree, proto, expert_info)
    if tvb:len() >= tvb:reported_len() then return false end
    local item = tvb:len() > 0 and tree:add(proto, tvb:range(0, tvb:len())) or tree:add(proto)
    item:add_proto_expert_info(expert_info, "TCP segment cut by the snapshot length: its frames are not reassembled")
    return true
end

-- A TCP dissector over one framing: a cut segment shown as such, the rest
-- split into frames of header_length bytes and what pdu_length adds.
local function framed_tcp_dissector(proto, cut_expert_info, header_length, pdu_length, pdu)
    return function(tvb, pinfo, tree)
        current_frame, current_tcp_frame = -1, -1
        if cut_segment(tvb, tree, proto, cut_expert_info) then return tvb:len() end
        dissect_tcp_pdus(tvb, tree, header_length, pdu_length, pdu, true)
        return tvb:len()
    end
end

ssdtp2_proto.dissector = framed_tcp_dissector(ssdtp2_proto, e.framing, 12, ssdtp2_pdu_length, ssdtp2_pdu)

-- GRESB: 4-byte header, one byte (protocol to the bridge, flags from it),
-- then the data length, 24 bits big-endian.
local function gresb_pdu_length(tvb, pinfo, offset)
    if tvb:len() - offset < 4 then return tvb:len() - offset end
    return 4 + u24(tvb, offset + 1)
end

local function gresb_pdu(tvb, pinfo, tree)
    next_pdu(pinfo)
    pinfo.cols.protocol = "GRESB"
    local subtree = tree:add(gresb_proto, tvb:range(0, tvb:len()))
    if tvb:len() < 4 then
        subtree:add_proto_expert_info(e.gresb_framing, "Frame header cut short")
        return tvb:len()
    end
    local port = pinfo.dst_port
    -- Virtual link n: first + 2n to the bridge, first + 2n + 1 from it.
    local first = gresb_proto.prefs.first_port
    local function offset(p)
        local o = p - first
        return (o >= 0 and o < 2 * GRESB_VIRTUAL_LINKS) and o or nil
    end
    local to_offset, from_offset = offset(port), offset(pinfo.src_port)
    local to_bridge = to_offset ~= nil and to_offset % 2 == 0
    local from_bridge = from_offset ~= nil and from_offset % 2 == 1
    local first = tvb:range(0, 1)
    local length = u24(tvb, 1)
    local end_marker, link = 0, 0
    if to_bridge then
        subtree:add(f.gresb_protocol, first)
        link = to_offset / 2
    else
        local item = subtree:add(f.gresb_flags, first)
        item:add(f.gresb_eep, first)
        item:add(f.gresb_truncated, first)
        if bit.band(first:uint(), 0x3F) ~= 0 then
            item:add_proto_expert_info(e.gresb_framing, "Reserved flag bits set: the stream is out of step")
        end
        if bit.band(first:uint(), 0x80) ~= 0 then end_marker = 1 end
        link = from_offset ~= nil and math.floor(from_offset / 2) or 0
    end
    subtree:add(f.gresb_length, tvb:range(1, 3))
    -- A frame cut by the snapshot length holds less than its header says.
    length = math.min(length, tvb:len() - 4)
    if length > 0 then subtree:add(f.gresb_payload, tvb:range(4, length)) end
    if (to_bridge and first:uint() == 0) or from_bridge then
        local bytes = length > 0 and tvb:range(4, length):bytes() or ByteArray.new()
        append_info(pinfo, show_packet(bytes, pinfo, tree, to_bridge and 1 or 0, end_marker, link))
    else
        append_info(pinfo, "GRESB " .. (gresb_protocols[first:uint()] or "frame"))
    end
    return tvb:len()
end

gresb_proto.dissector = framed_tcp_dissector(gresb_proto, e.gresb_framing, 4, gresb_pdu_length, gresb_pdu)

-- ---- Registration ---------------------------------------------------------

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, spw_proto)
-- The ports are preferences (Edit > Preferences > Protocols, or tshark -o
-- ssdtp2.port:N -o gresb.first_port:N); Decode As also works for SSDTP2.
ssdtp2_proto.prefs.port = Pref.uint("TCP port", SSDTP2_PORT, "The bridge's TCP port")
rmap_proto.prefs.regmap = Pref.string("Register map", "",
    "A Lua table written by `rmap regmap lua MAP`: name the registers each packet reaches (tshark -o rmap.regmap:FILE)")
gresb_proto.prefs.first_port = Pref.uint("First TCP port", GRESB_FIRST_PORT,
    "Virtual link n uses this port + 2n to the bridge and the next one back")

local registered = {}
local function register_ports()
    local tcp_port = DissectorTable.get("tcp.port")
    for _, entry in ipairs(registered) do tcp_port:remove(entry[1], entry[2]) end
    local first = gresb_proto.prefs.first_port
    registered = {
        { ssdtp2_proto.prefs.port, ssdtp2_proto },
        { string.format("%d-%d", first, first + 2 * GRESB_VIRTUAL_LINKS - 1), gresb_proto },
    }
    for _, entry in ipairs(registered) do tcp_port:add(entry[1], entry[2]) end
end
ssdtp2_proto.prefs_changed = register_ports
gresb_proto.prefs_changed = register_ports
register_ports()
