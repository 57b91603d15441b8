#!/usr/bin/python3
'''A stand-in for systemd's manager on a private system bus, for the disk
tools' stand-ins: StartUnit and StopUnit of oneshot jobs that write a report
file line by line, JobNew/JobRemoved with a chosen result, the units'
ExecMainCode/ExecMainStatus, and refusals as polkit gives them.

One argument: a JSON object.
  calls        file that every manager call is logged to, one line each:
               "StartUnit <unit> <mode> interactive=yes|no"
  report_dir   where the job "<unit without tidewick- and .service>.log" is written
  units        the units that exist; others give NoSuchUnit
  refuse       an error name that StartUnit answers with (AccessDenied ...)
  report       the lines the job writes, one every line_ms
  line_ms      the time between lines
  exit         the exit code written as "@exit N" at the end; null: none
  write_report false: the job writes no report at all (its program never ran)
  result       the start job's result in JobRemoved ("done", "failed" ...)
  main_code, main_status   the unit's ExecMainCode and ExecMainStatus at its end
  unit_result  the unit's Result at its end ("success", "oom-kill" ...)
  hold         true: the job runs until StopUnit
  instant      true: the whole job is over, JobRemoved sent, before StartUnit's reply
  stop_at_once true: StopUnit ends the job and its own stop job before its reply
'''

import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = 'org.freedesktop.systemd1.Manager'
SERVICE = 'org.freedesktop.systemd1.Service'
UNIT = 'org.freedesktop.systemd1.Unit'
PROPERTIES = 'org.freedesktop.DBus.Properties'
ROOT = '/org/freedesktop/systemd1'

config = json.loads(sys.argv[1])


def log(line):
    with open(config['calls'], 'a', encoding='utf-8') as calls:
        calls.write(line + '\n')


def unit_path(name):
    return ROOT + '/unit/' + ''.join(c if c.isalnum() else '_' for c in name)


class Unit(dbus.service.Object):
    def __init__(self, bus, name):
        super().__init__(bus, unit_path(name))
        self.props = {
            UNIT: {'Id': name, 'LoadState': 'loaded', 'ActiveState': 'inactive'},
            SERVICE: {'ExecMainCode': dbus.Int32(0), 'ExecMainStatus': dbus.Int32(0), 'Result': 'success'},
        }

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        try:
            return self.props[interface][name]
        except KeyError:
            raise dbus.exceptions.DBusException('no property ' + name,
                                                name='org.freedesktop.DBus.Error.UnknownProperty')

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return self.props.get(interface, {})


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.next_job = 1
        self.units = {name: Unit(bus, name) for name in config.get('units', [])}
        self.running = None  # (job id, job path, unit, timer, report file)

    @dbus.service.signal(MANAGER, signature='uos')
    def JobNew(self, job_id, job, unit):
        pass

    @dbus.service.signal(MANAGER, signature='uoss')
    def JobRemoved(self, job_id, job, unit, result):
        pass

    def new_job(self, unit):
        job_id = self.next_job
        self.next_job += 1
        path = f'{ROOT}/job/{job_id}'
        self.JobNew(job_id, path, unit)
        return job_id, path

    def call(self, message, text):
        log(text + ' interactive=' + ('yes' if message.get_allow_interactive_authorization() else 'no'))

    @dbus.service.method(MANAGER, in_signature='', out_signature='', message_keyword='message')
    def Subscribe(self, message):
        self.call(message, 'Subscribe')

    @dbus.service.method(MANAGER, in_signature='s', out_signature='o', message_keyword='message')
    def GetUnit(self, name, message):
        self.call(message, 'GetUnit ' + name)
        if name not in self.units:
            raise dbus.exceptions.DBusException(f'Unit {name} not loaded.',
                                                name='org.freedesktop.systemd1.NoSuchUnit')
        return unit_path(name)

    @dbus.service.method(MANAGER, in_signature='ss', out_signature='o', message_keyword='message')
    def StartUnit(self, name, mode, message):
        self.call(message, f'StartUnit {name} {mode}')
        if config.get('refuse'):
            raise dbus.exceptions.DBusException('Access denied', name=config['refuse'])
        if name not in self.units:
            raise dbus.exceptions.DBusException(f'Unit {name} not found.',
                                                name='org.freedesktop.systemd1.NoSuchUnit')
        if self.running and self.running[2] == name:
            return self.running[1]
        job_id, path = self.new_job(name)
        report = os.path.join(config['report_dir'], name.replace('tidewick-', '', 1).replace('.service', '') + '.log')
        lines = list(config.get('report', []))
        self.units[name].props[UNIT]['ActiveState'] = 'activating'
        state = {'file': None}
        if config.get('write_report', True):
            state['file'] = open(report, 'w', encoding='utf-8')

        def write_next():
            if lines:
                if state['file']:
                    state['file'].write(lines.pop(0) + '\n')
                    state['file'].flush()
                else:
                    lines.pop(0)
                return True
            if config.get('hold'):
                return True
            self.end_job(config.get('exit'), config.get('result', 'done'))
            return False

        if config.get('instant'):
            # systemd may send a quick job's end before the reply that names the job.
            self.running = (job_id, path, name, None, state)
            while lines:
                write_next()
            self.end_job(config.get('exit'), config.get('result', 'done'))
            return path
        timer = GLib.timeout_add(int(config.get('line_ms', 50)), write_next)
        self.running = (job_id, path, name, timer, state)
        return path

    def end_job(self, exit_code, result, tail=()):
        job_id, path, name, timer, state = self.running
        self.running = None
        if result == 'canceled' and timer is not None:
            GLib.source_remove(timer)
        if state['file']:
            for line in tail:
                state['file'].write(line + '\n')
            if exit_code is not None:
                state['file'].write(f'@exit {exit_code}\n')
            state['file'].close()
        unit = self.units[name]
        unit.props[UNIT]['ActiveState'] = 'inactive'
        unit.props[SERVICE]['ExecMainCode'] = dbus.Int32(config.get('main_code', 1))
        unit.props[SERVICE]['ExecMainStatus'] = dbus.Int32(
            config.get('main_status', exit_code if exit_code is not None else 0))
        unit.props[SERVICE]['Result'] = config.get('unit_result', 'success')
        self.JobRemoved(job_id, path, name, result)

    @dbus.service.method(MANAGER, in_signature='ss', out_signature='o', message_keyword='message')
    def StopUnit(self, name, mode, message):
        self.call(message, f'StopUnit {name} {mode}')
        if name not in self.units:
            raise dbus.exceptions.DBusException(f'Unit {name} not loaded.',
                                                name='org.freedesktop.systemd1.NoSuchUnit')
        job_id, path = self.new_job(name)

        # The engine takes a moment to end its step; the stop job ends once it has gone.
        def stopped():
            if self.running and self.running[2] == name:
                self.end_job(4, 'canceled', ['Summary: 0 done, 0 skipped, 0 problems found, 1 failed'])
            self.JobRemoved(job_id, path, name, 'done')
            return False

        if config.get('stop_at_once'):
            stopped()
        else:
            GLib.timeout_add(300, stopped)
        return path


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
system_bus = dbus.SystemBus()
manager = Manager(system_bus)
name = dbus.service.BusName('org.freedesktop.systemd1', system_bus)
GLib.MainLoop().run()
