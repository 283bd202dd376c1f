// A fresh account: HOME is an empty folder and XDG_DATA_HOME is unset, so ~/.local/share does not
// exist yet. Under the shipped configuration (system.file_permission=sandbox) a record is still
// saved and loaded at its default name, in ~/.local/share/Tarvix; work_fresh_home_check.sh looks
// at the file and at the folders made for it.
//
// page-test shipped: --kit kit/steps.js --kit kit/records.js --speech --fresh-home --check work_fresh_home_check.sh

var work = args[0];
var saved = work + '/home/.local/share/Tarvix/test.raw';

sequence([
  expectResult('start_record', {}, [true, ''], 'a recording of the speech'),
  function(next) {
    console.log('recorded ' + plugin.get_record_info(0).count + ' samples');
    next();
  },
  expectResult('save_record', {format: 'raw', path: work + '/page.raw'}, [true, saved], 'save'),
  expectResult('load_record', {index: 1, format: 'raw'}, [true, saved], 'load of the save'),
  function(next) {
    same(plugin.get_record({index: 1, format: 'raw'}), plugin.get_record({index: 0, format: 'raw'}),
         'the record loaded');
    next();
  }
]);
