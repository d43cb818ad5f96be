console.log('BENCH-RAN good');
if (window.AppBridge) window.AppBridge.call({ action: 'READY' });
